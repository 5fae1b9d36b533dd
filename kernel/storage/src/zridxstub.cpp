// The built-in index service and its open-index handles, with their traces:
// one debug event per call, "IndexStub::" and the operation, its arguments
// and its result, while the debug flag bit 0x8000000 is on.
#include "zridxstub.h"

#include <cstring>
#include <new>

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zridxcodes.h"
#include "zrlngcxt.h"
#include "zrstring.h"

// Answers the calls of an index service without keeping an index, in one of two modes. With
// ZR_STUB_MODE_STUB, inserts, deletes, queries and session opens report success and do nothing; in
// the other mode Refused() turns them into ERR_ZR_INVALID_INDEX_SERVICE. Opening or creating an
// index hands the caller a ZrStubIndexSpec, which a later CloseIndex or DeleteIndex on that
// pointer destroys. Calls report through a temporary StubTrace, which gathers its operands and
// sends one event when the statement ends. Strings reach that event through the insertion operator
// here, converted to the console's code set.
ZrSimpleEvent& operator<<(ZrSimpleEvent& event, const ZrString& text) {
  // The argument is const and the steps below rewrite the string, so they work on a copy.
  ZrString shown(text);
  // A string that carries no code set (0) is taken to be in the native one; the mapping below
  // needs a known source.
  if (shown.GetCodeSet() == 0) shown.SetCodeSetCode(ZrLanguageContext::GetNativeCodeSet());
  unsigned char console = ZrLanguageContext::GetConsoleCodeSet();
  // A console code set of 0 leaves the text as it is, and equal sets need no mapping.
  if (console != 0 && shown.GetCodeSet() != console) shown.MapToCodeSet(console);
  // A string without a buffer is shown as empty text, so no null character pointer reaches the
  // event.
  return event << static_cast<const char*>(shown.StrGet() != nullptr ? shown.StrGet() : "");
}

namespace {

// A process without a debugger object does not trace. The flags are made unsigned before the mask
// is applied.
bool Tracing() {
  smp_debug* debugger = GetDebugger();
  return debugger != nullptr && (static_cast<uint32_t>(debugger->flags) & ZR_TRACE_INDEX_STUB) != 0;
}

// One trace event, sent when it goes; nothing is collected while the
// trace is off.
class StubTrace {
 public:
  // The flag is read once, here, so one statement is collected and sent as a whole or not at all,
  // even if the flag changes in between.
  StubTrace() : on_(Tracing()), event_(ZR_TRACE_INDEX_STUB) {}
  // The temporary dies at the end of the full statement, after the last operand went in, so the
  // event is complete here. Without a dispatcher it is dropped.
  ~StubTrace() {
    if (!on_) return;
    if (ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher())
      dispatcher->Dispatch(&event_);
  }
  // Takes text literals, character pointers and numbers; the two overloads below win for strings
  // and untyped pointers.
  template <typename Value>
  StubTrace& operator<<(const Value& value) {
    if (on_) event_ << value;
    return *this;
  }
  StubTrace& operator<<(const ZrString& text) {
    if (on_) event_ << text;
    return *this;
  }
  // Callers cast to const void* to get here: a typed pointer such as `this` would match the
  // template above exactly and bypass this overload.
  StubTrace& operator<<(const void* pointer) {
    if (on_) event_ << const_cast<void*>(pointer);
    return *this;
  }

 private:
  // A copy would send the same event a second time from its own destructor.
  StubTrace(const StubTrace&) = delete;
  StubTrace& operator=(const StubTrace&) = delete;

  bool on_;
  ZrDebugEvent event_;
};

// Every mode other than ZR_STUB_MODE_STUB is shown as "fake".
const char* ModeName(unsigned short mode) { return mode == ZR_STUB_MODE_STUB ? "stub" : "fake"; }

// The logical name of the context's database, else the service's; empty
// without either.
ZrString DatabaseName(const ZrIndexSessionContext* context, const ZrBase* own) {
  // The context may be null or have no base; in both cases the service's own base is used.
  const ZrBase* base = context != nullptr && context->base != nullptr ? context->base : own;
  return base != nullptr ? base->GetLogicalName() : ZrString("");
}

}  // namespace

// ---- ZrStubIndexSpec

ZrStubIndexSpec::ZrStubIndexSpec(ZrIndexService* service) : ZrIndexSpec(service, 0) {
  // The address is logged here and again in the destructor, so a log shows which handles were
  // given back.
  StubTrace() << "IndexStubSpec::IndexStubSpec --> " << static_cast<const void*>(this);
}

ZrStubIndexSpec::~ZrStubIndexSpec() {
  StubTrace() << "IndexStubSpec::~IndexStubSpec <-- " << static_cast<const void*>(this);
}

// There is no index behind the handle, so the answer is 0 in both modes, although IsIndexOpen
// answers 1 for the same pointer.
unsigned short ZrStubIndexSpec::IsValid() {
  StubTrace() << "IndexStubSpec::IsValid " << static_cast<const void*>(this) << " --> 0";
  return 0;
}

// ---- ZrStubIndexService

ZrStubIndexService::ZrStubIndexService(unsigned short mode) : mode_(mode) {
  StubTrace() << "IndexStub::IndexStub " << ModeName(mode_) << " --> " << static_cast<const void*>(this);
}

ZrStubIndexService::~ZrStubIndexService() {
  StubTrace() << "IndexStub::~IndexStub <-- " << static_cast<const void*>(this);
}

// The one place where the mode becomes a result code. The search and compare calls test mode_
// themselves, because their answer in stub mode is not 0.
int ZrStubIndexService::Refused() const { return mode_ == ZR_STUB_MODE_STUB ? 0 : ERR_ZR_INVALID_INDEX_SERVICE; }

int ZrStubIndexService::OpenSession(ZrIndexSessionContext* context) {
  int result = Refused();
  // A null context counts as a plain open, and its name then comes from the service's base.
  bool creating = context != nullptr && context->creating != 0;
  StubTrace() << "IndexStub::OpenSession " << DatabaseName(context, base_)
              << (creating ? " for creation" : " for open") << " --> " << result;
  return result;
}

// Succeeds in both modes, so a caller whose OpenSession was refused can still close.
int ZrStubIndexService::CloseSession(ZrIndexSessionContext* context) {
  bool creating = context != nullptr && context->creating != 0;
  StubTrace() << "IndexStub::CloseSession " << DatabaseName(context, base_)
              << (creating ? " from creation" : " from open") << " <-- 0";
  return 0;
}

int ZrStubIndexService::CreateIndex(const ZrString& name, ZrIndexOpenContext*, ZrIndexSpec*& spec) {
  int result = Refused();
  // Cleared first, so a refused call or a failed allocation leaves the caller with null and not an
  // old pointer.
  spec = nullptr;
  if (result == 0) {
    spec = new (std::nothrow) ZrStubIndexSpec(this);
    if (spec == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  }
  StubTrace() << "IndexStub::CreateIndex " << name << " --> " << result;
  return result;
}

// Deleting by name touches no handle; forUpdate changes the trace text and nothing else.
int ZrStubIndexService::DeleteIndex(const ZrString& name, unsigned short forUpdate) {
  int result = Refused();
  StubTrace() << "IndexStub::DeleteIndex " << name << (forUpdate != 0 ? " for update" : "") << " <-- "
              << result;
  return result;
}

int ZrStubIndexService::DeleteIndex(ZrIndexSpec*& spec) {
  int result = Refused();
  // The address is logged before the delete, while the handle still exists.
  StubTrace() << "IndexStub::DeleteIndex " << static_cast<const void*>(spec) << " <-- " << result;
  // The handle goes even when the call is refused, so the caller's pointer is null whatever the
  // result.
  delete spec;
  spec = nullptr;
  return result;
}

// Unlike CreateIndex this does not ask Refused(): both modes hand out a handle, and the name is
// not looked up, so any name opens.
int ZrStubIndexService::OpenIndex(const ZrString& name, ZrIndexOpenContext*, ZrIndexSpec*& spec) {
  int result = 0;
  spec = new (std::nothrow) ZrStubIndexSpec(this);
  if (spec == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  StubTrace() << "IndexStub::OpenIndex " << name << " --> " << result;
  return result;
}

int ZrStubIndexService::CloseIndex(ZrIndexSpec*& spec) {
  StubTrace() << "IndexStub::CloseIndex " << static_cast<const void*>(spec) << " <-- 0";
  // Deleting null does nothing, so closing again through the same, now null, pointer does no harm.
  delete spec;
  spec = nullptr;
  return 0;
}

int ZrStubIndexService::IsIndexChanged(const ZrString& name, ZrIndexUpdateContext*, unsigned short& changed) {
  // No index is kept that could differ from its definition, so every name is reported as
  // unchanged.
  changed = 0;
  StubTrace() << "IndexStub::IsIndexChanged " << name << " --> 0";
  return 0;
}

unsigned short ZrStubIndexService::IsSessionOpen() const {
  StubTrace() << "IndexStub::IsSessionOpen --> 1";
  return 1;
}

unsigned short ZrStubIndexService::IsIndexOpen(const ZrIndexSpec* spec) const {
  // A non-null pointer is enough; the handle itself is not looked at.
  unsigned short open = spec != nullptr ? 1 : 0;
  StubTrace() << "IndexStub::IsIndexOpen " << static_cast<const void*>(spec) << " --> " << open;
  return open;
}

int ZrStubIndexService::GetNum(const ZrIndexSpec* spec) const {
  StubTrace() << "IndexStub::GetNum " << static_cast<const void*>(spec) << " --> 1";
  return 1;
}

int ZrStubIndexService::SetStatus() {
  StubTrace() << "IndexStub::SetStatus --> 0";
  return 0;
}

int ZrStubIndexService::GetStatus(const ZrIndexSpec* spec, unsigned short, ZrIndexStatus*& status,
                                  ZrIndexStatusRequest*) const {
  // No status object is made; the pointer is cleared so that the caller cannot read a stale one.
  status = nullptr;
  StubTrace() << "IndexStub::GetStatus " << static_cast<const void*>(spec) << " --> not impl";
  return ERR_ZR_INDEX_NOT_OPEN;
}

int ZrStubIndexService::InsertData(ZrIndexSpec* spec, ZrIndexDataStream*, ZrIndexDataStream*) {
  int result = Refused();
  StubTrace() << "IndexStub::InsertData " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::DeleteData(ZrIndexSpec* spec, ZrIndexDataStream*, ZrIndexDataStream*) {
  int result = Refused();
  StubTrace() << "IndexStub::DeleteData " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream*, ZrRef&) {
  // InsertData stores nothing, so in stub mode no key can be found. The caller's reference is left
  // as it was.
  int result = mode_ == ZR_STUB_MODE_STUB ? ERR_ZR_INDEX_VALUE_NOT_FOUND : ERR_ZR_INVALID_INDEX_SERVICE;
  StubTrace() << "IndexStub::SearchKey " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream*, const ZrRef&) {
  int result = mode_ == ZR_STUB_MODE_STUB ? ERR_ZR_INDEX_VALUE_NOT_FOUND : ERR_ZR_INVALID_INDEX_SERVICE;
  StubTrace() << "IndexStub::SearchData " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream*, const ZrIndexDataStream*) {
  // In stub mode the answer is -1 without a look at either key, so even equal keys compare as
  // different.
  int result = mode_ == ZR_STUB_MODE_STUB ? -1 : ERR_ZR_INVALID_INDEX_SERVICE;
  StubTrace() << "IndexStub::CompareKeys " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec*, float& estimate) {
  int result = Refused();
  // Copies the bit pattern into the float; an assignment would convert the integer's value
  // instead. A refused call leaves the estimate untouched.
  if (result == 0) std::memcpy(&estimate, &ZR_STUB_ESTIMATE_BITS, sizeof estimate);
  StubTrace() << "IndexStub::EvaluateIndex " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::Flush() {
  int result = Refused();
  StubTrace() << "IndexStub::Flush --> " << result;
  return result;
}

int ZrStubIndexService::Query(const ZrIndexSpec* spec, ZrQSpec*) {
  int result = Refused();
  StubTrace() << "IndexStub::Query " << static_cast<const void*>(spec) << " --> " << result;
  return result;
}

int ZrStubIndexService::DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer&) {
  StubTrace() << "IndexStub::DeleteKeys " << static_cast<const void*>(spec) << " --> not impl";
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrStubIndexService::FindKeys(ZrIndexDataStreamContainer&) {
  StubTrace() << "IndexStub::FindKeys --> not impl";
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrStubIndexService::MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) {
  // Cleared although the call fails, so the caller holds no container to use or delete.
  container = nullptr;
  StubTrace() << "IndexStub::MakeDataContainer " << static_cast<const void*>(spec) << " --> not impl";
  return ERR_ZR_NOT_IMPLEMENTED;
}

// The transaction calls succeed in both modes and keep no state: there is nothing to prepare,
// commit or roll back.
int ZrStubIndexService::BeginTransaction(ZrTransactionResource* resource) {
  StubTrace() << "IndexStub::BeginTransaction " << static_cast<const void*>(resource) << " --> 0";
  return 0;
}

int ZrStubIndexService::PrepareTransaction(ZrTransactionResource* resource) {
  StubTrace() << "IndexStub::PrepareTransaction " << static_cast<const void*>(resource) << " --> 0";
  return 0;
}

int ZrStubIndexService::CommitTransaction(ZrTransactionResource* resource) {
  StubTrace() << "IndexStub::CommitTransaction " << static_cast<const void*>(resource) << " --> 0";
  return 0;
}

int ZrStubIndexService::AbortTransaction(ZrTransactionResource* resource) {
  StubTrace() << "IndexStub::AbortTransaction " << static_cast<const void*>(resource) << " --> 0";
  return 0;
}

int ZrStubIndexService::DeleteTransaction(ZrTransactionResource* resource) {
  StubTrace() << "IndexStub::DeleteTransaction " << static_cast<const void*>(resource) << " --> 0";
  return 0;
}

// These answers match the transaction calls above, which keep nothing per transaction. Unlike
// those calls, the four queries here send no trace event.
unsigned short ZrStubIndexService::HasTransactions() const { return 0; }
unsigned short ZrStubIndexService::HasNestedTransaction() const { return 0; }
unsigned short ZrStubIndexService::HasTransactionCommit() const { return 0; }
unsigned short ZrStubIndexService::CanCollect() const { return 1; }
