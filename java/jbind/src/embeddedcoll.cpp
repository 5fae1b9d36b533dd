// The natives of CollectionOfEmbeddedMethods over the kernel sets whose
// elements are embedded objects of a non-persistent class: an element is
// read by attaching an embedded reader to it in the set, and written by
// appending the instance an embedded writer was filled in.
#include "com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods.h"
#include "slots.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "zrcanonops.h"
#include "zrbase.h"
#include "zrjbind.h"
#include "zrmetatype.h"
#include "zrset.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

ZrSet* SetOf(JNIEnv* env, jint handle) {
  auto* set = Lookup<ZrSet>(handle, HandleKind::EmbeddedSet);
  if (set == nullptr) ThrowRuntimeError(env, -2002, nullptr);
  return set;
}

// Runs one step on the set in the transaction's scope.
template <class Step>
auto InScope(JNIEnv* env, jint transaction, jint handle, Step step) -> decltype(step(nullptr)) {
  using Result = decltype(step(nullptr));
  ZrSet* set = SetOf(env, handle);
  if (set == nullptr) return Result();
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  return step(set);
}

// The sets whose cursor moved past their last element: the set's own cursor
// stays on the last element, so the next read would take it again. A mark
// goes when the set is read or written anew and when its handle ends: a set
// made later at the same address starts unmarked.
std::mutex passedLock;
std::unordered_set<const void*> passed;

void MarkPassed(const void* set, bool past) {
  std::lock_guard<std::mutex> guard(passedLock);
  if (past)
    passed.insert(set);
  else
    passed.erase(set);
}

bool Passed(ZrSet* set) {
  std::lock_guard<std::mutex> guard(passedLock);
  return passed.count(set) != 0;
}

// Whether instances of `cls` are what the set's elements hold: its element
// class by the set's description.
bool HoldsInstancesOf(ZrSet* set, ZrMetaClass* cls) {
  ZrMetaType* type = set->GetMetaType();
  ZrMetaType* element = type != nullptr ? type->GetLinkDesc() : nullptr;
  if (element == nullptr || cls == nullptr) return false;
  return element == cls || (element->GetOwnHandle() != nullptr && element->GetOwnHandle() == cls->GetOwnHandle());
}

}  // namespace

void zrjbind::ForgetEmbeddedSet(const void* set) { MarkPassed(set, false); }

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(JNIEnv* env, jclass,
                                                                                              jint tx, jint handle) {
  return InScope(env, tx, handle, [&](ZrSet* set) -> jint {
    const auto n = static_cast<jint>(set->GetNum());
    set->Seek(0, ZrSTART);
    MarkPassed(set, n == 0);
    return n;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(JNIEnv* env, jclass,
                                                                                             jint tx, jint database,
                                                                                             jint reader,
                                                                                             jint handle) {
  MemberSlotTable* table = TableOf(env, reader);
  if (table == nullptr) return;
  InScope(env, tx, handle, [&](ZrSet* set) -> int {
    void* element =
        !Passed(set) && set->GetCurrentPos() < set->GetNum() ? set->Element(set->GetCurrentPos()) : nullptr;
    if (element == nullptr) {
      ThrowText(env, kRuntimeException, "could not read embedded element in set");
      return 0;
    }
    ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
    auto* transaction = Lookup<ZrTransaction>(tx, HandleKind::Transaction);
    ZrTransactionResource* resource =
        base != nullptr && transaction != nullptr ? transaction->GetResource(base) : nullptr;
    table->AttachEmbedded(element, resource, ElementsOf(set));
    if (set->Seek(1, ZrCURRENT) < 0) MarkPassed(set, true);
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(JNIEnv* env, jclass,
                                                                                              jint tx, jint handle,
                                                                                              jint size) {
  InScope(env, tx, handle, [&](ZrSet* set) -> int {
    EndSetsIn(ElementsOf(set));
    MarkPassed(set, false);
    int r = set->Clear();
    if (r >= 0) r = set->SetMemorySize(static_cast<uint32_t>(size < 0 ? 0 : size));
    CheckRuntime(env, r, set->GetBase());
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(JNIEnv* env, jclass,
                                                                                              jint tx, jint writer,
                                                                                              jint handle) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  InScope(env, tx, handle, [&](ZrSet* set) -> int {
    if (table->address == nullptr) {
      ThrowRuntimeError(env, -2112, set->GetBase());
      return 0;
    }
    // The copy fills one element: an instance of another class would not
    // fit it.
    if (!HoldsInstancesOf(set, table->cls)) {
      ThrowRuntimeError(env, -2037, set->GetBase());
      return 0;
    }
    // The set gets a copy of its own (its strings and sets copied too): the
    // writer's instance is destroyed by _closeEmbedded.
    const uint32_t size = set->GetElemSize();
    // A table attached to an element of this set is found at its position
    // again: the append may move the elements.
    const void* first = set->GetNum() != 0 ? set->Element(0) : nullptr;
    long from = -1;
    for (uint32_t i = 0; table->holder == ElementsOf(set) && from < 0 && i < set->GetNum(); ++i)
      if (set->Element(i) == table->address) from = static_cast<long>(i);
    void* slot = table->cls != nullptr ? set->AppendElement() : nullptr;
    if (slot == nullptr) {
      ThrowRuntimeError(env, table->cls != nullptr ? -2030 : -2112, set->GetBase());
      return 0;
    }
    std::memset(slot, 0, size);
    void* source = from >= 0 ? set->Element(static_cast<uint32_t>(from)) : table->address;
    const int r = CanonicCopyConstructor(table->base, table->cls, slot, source, 1, 0);
    if (r < 0) {
      set->Seek(static_cast<long>(set->GetNum()) - 1, ZrSTART);
      set->Delete(0);
    }
    // Elements that moved leave what was taken in them behind.
    if (first != nullptr && (set->GetNum() == 0 || set->Element(0) != first)) EndSetsIn(ElementsOf(set));
    CheckRuntime(env, r, set->GetBase());
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1endReading(JNIEnv*, jclass, jint,
                                                                                            jint handle) {
  if (auto* set = Lookup<ZrSet>(handle, HandleKind::EmbeddedSet)) MarkPassed(set, false);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1endWriting(JNIEnv*, jclass, jint,
                                                                                            jint) {}

}  // extern "C"
