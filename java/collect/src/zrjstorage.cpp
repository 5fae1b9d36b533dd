// The swap space of the collector: a private directory holding the swap
// database "gcbase" with its dictionary "gcschema", whose classes "ZrJPage"
// and "ZrJStackFrame" keep displaced mark-bitmap pages and mark-stack frames
// keyed by page or frame number. Every page or frame operation runs in the
// swap base's own transaction, so the collector's transaction on the
// collected database is untouched. The first failure is kept as the status
// and every later operation does nothing.
#include "zrjstorage.h"

#include <cstring>

#include "port/zrswapdir.h"
#include "zrallset.h"
#include "zrapplication.h"
#include "zrclassdict.h"
#include "zrerror.h"
#include "zridxdesc.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

const int32_t kNoTransaction = -4011;
const int32_t kNoClass = -2003;
const int32_t kExists = -2035;
const int32_t kNotFound = -2026;
const int32_t kNoMore = -2005;
const int32_t kInvariant = -2998;
const int32_t kAssigned = -2013;

// A stored reference takes five words, filled field by field (the in-memory
// layout of ZrRef, with its padding, is not the stored one).
const int32_t kWordsPerRef = 5;

// The text is copied into a string because it may lie in the local buffer, which ends with this
// call.
std::string ErrorText(int code) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  const char* text = ZrError(buffer, "", code, 1);
  return text != nullptr ? text : "";
}

// One item makes a plain member, more make an array. The key always passes 1; a page size of one
// word therefore gives "buffer" no array modifier either.
ZrTypeMember* Member(ZrClassDict* dict, const char* name, char typeId, uint32_t items) {
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(typeId);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(items);
  if (items > 1) member->SetModifierBits(ZR_MOD_ARRAY);
  return member;
}

// A class of a key member with its index and an array member.
ZrMetaPersClass* SwapClass(ZrClassDict* dict, const char* className, const char* key, char keyType,
                           const char* array, uint32_t items, const char* indexName) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(className));
  desc->AppendMember(Member(dict, key, keyType, 1));
  desc->AppendMember(Member(dict, array, kZrTypeUnsigned, items));
  // The definition names the class, the index and the key member; the index descriptor below wraps
  // it under the same index name. Extent later sorts by that name, so the strings passed there
  // must match the ones used here.
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString(className));
  definition->SetIndexName(ZrString(indexName));
  auto* entry = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString(key));
  definition->AppendIdxEntry(entry);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(indexName));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// The address of the member's values after the type check (null on error).
template <typename T>
T* MemberValues(ZrObject* object, const char* name, char typeId, int& error) {
  // T has to fit typeId, as the cast at the end is unchecked. The result points at the object's
  // own member, so callers read or write through it before they release the object.
  ZrMemberAccessor accessor(object, ZrString(name));
  void* address = nullptr;
  error = accessor._Get(address, typeId);
  // Success with a null address is turned into an error, so callers need to test only the error
  // code before using the pointer.
  if (error == 0 && address == nullptr) error = -2112;
  return error == 0 ? static_cast<T*>(address) : nullptr;
}

// Packs two 16-bit fields into each of words 2 and 3, the first in the low half. With id.high 5
// and database 0x66, word 2 becomes 0x00660005. Word 4 is set to zero so that no stale value is
// stored; UnpackRef does not read it.
void PackRef(const ZrRef& ref, uint32_t* words) {
  words[0] = ref.id.base;
  words[1] = ref.id.low;
  words[2] = static_cast<uint32_t>(ref.id.high) | (static_cast<uint32_t>(ref.database) << 16);
  words[3] = static_cast<uint32_t>(ref.classId.number) | (static_cast<uint32_t>(ref.classId.version) << 16);
  words[4] = 0;
}

// The inverse of PackRef: from word 2 = 0x00660005 the mask gives id.high 5 and the shift gives
// database 0x66. A change to one of the two functions needs the same change in the other.
ZrRef UnpackRef(const uint32_t* words) {
  return ZrRef(ZrObjId(words[0], words[1], static_cast<uint16_t>(words[2] & 0xFFFF)),
               static_cast<uint16_t>(words[2] >> 16),
               ZrClassId(static_cast<uint16_t>(words[3] & 0xFFFF), static_cast<uint16_t>(words[3] >> 16)));
}

}  // namespace

ZrJStorage::ZrJStorage(ZrApplicationOutput& output, ZrJMarkOwner* owner) : output_(output), owner_(owner) {
  // The sizes must be set before CreateDictionary, which turns them into the array lengths of the
  // stored classes. Later loads and saves compare or copy by the same two values, so they must not
  // change afterwards.
  if (owner_ != nullptr) {
    pageWords_ = owner_->pageWords;
    frameSize_ = owner_->frameSize;
  }
  std::string parent, variable;
  int error = 0;
  if (!zrport::MakeSwapDirectory(directory_, parent, variable, error)) {
    output_.Error("Cannot create a directory for the temporary swap database under %s: %s (%d).\n", parent.c_str(),
                  std::strerror(error), error);
    // The system error number is positive, while the status checks look for values below zero,
    // hence the sign change.
    Fail(-error);
    return;
  }
  if (!variable.empty()) {
    output_.Info("Using directory %s specified in environment variable %s for temporary swap database.\n",
                 parent.c_str(), variable.c_str());
  }
  dictionaryName_ = directory_ + "/gcschema";
  databaseName_ = directory_ + "/gcbase";
  output_.Info("Creating swap space zarn://%s/%s\n", "LOCAL", databaseName_.c_str());

  const int connected = base_.Connect(ZrString("LOCAL"));
  if (connected < 0) {
    Fail(connected);
    return;
  }
  // Leftovers of an earlier run (the directory is fresh: normally none).
  base_.Delete(ZrString(databaseName_.c_str()), 0, nullptr);
  base_.Delete(ZrString(dictionaryName_.c_str()), 0, nullptr);
  // The order is fixed: the database is created from the dictionary, and base_ can open it only
  // when both exist. Each helper has already recorded its own failure, so nothing is reported
  // here.
  if (!CreateDictionary() || !CreateDatabase()) return;
  const int opened = base_.Open(ZrString(databaseName_.c_str()), 4, nullptr, 0);
  if (opened < 0) {
    Fail(opened);
    return;
  }
  if (!BeginSwap()) {
    output_.Error("Failed while trying to create a Transaction for SwapDB %d: %s.\n", status_,
                  ErrorText(status_).c_str());
    return;
  }
  // EndSwap follows whether or not the classes were found, so that the transaction is finished and
  // the previous one is put back.
  if (FindClasses()) output_.Info("Initialized swap space.\n");
  EndSwap();
}

// The dictionary is made as a directory too: one of a single file cannot
// open its class buckets (-2074).
bool ZrJStorage::CreateDictionary() {
  ZrClassDict dict;
  const ZrString name(dictionaryName_.c_str());
  ZrParameterSet parameters;
  parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
  int r = dict.Connect(ZrString("LOCAL"));
  if (r >= 0) {
    r = dict.Create(name, 4, 0, &parameters);
    // An existing dictionary is deleted and created anew; only if it is still reported as existing
    // is it opened as it stands.
    if (r == kExists) {
      base_.Delete(name, 0, nullptr);
      r = dict.Create(name, 4, 0, &parameters);
      if (r == kExists) r = dict.Open(name, 4, nullptr, 0);
    }
  }
  if (r >= 0) r = dict.BeginModify();
  if (r < 0) {
    Fail(r);
    return false;
  }
  struct Declared {
    const char* name;
    ZrMetaPersClass* desc;
  };
  // The reference array is declared in words, not references: a frame of 1024 references would
  // need 1024 * 5 = 5120 items. LoadFrame and SaveFrame step through it with the same factor.
  const Declared classes[] = {
      {"ZrJPage", SwapClass(&dict, "ZrJPage", "pageNo", kZrTypeInt64, "buffer", static_cast<uint32_t>(pageWords_),
                            "byPageNo")},
      {"ZrJStackFrame", SwapClass(&dict, "ZrJStackFrame", "m_nFrameNo", kZrTypeInt, "m_Refs",
                                  static_cast<uint32_t>(frameSize_ * kWordsPerRef), "bym_nFrameNo")}};
  for (const Declared& cls : classes) {
    unsigned short flags = 0;
    // Once r is negative no further class is added: r is passed through as the result, and the
    // test below keeps the same error from being printed again for the next class.
    const int added = r >= 0 ? dict.AddDesc(cls.desc, flags, 0, nullptr) : r;
    if (added < 0 && r >= 0) {
      output_.Error("Adding class %s failed with error %d: %s.\n", cls.name, added, ErrorText(added).c_str());
      r = added;
    }
  }
  if (r >= 0) r = dict.Link();
  if (r >= 0) r = dict.EndModify();
  if (r >= 0) output_.Info("Created swap space dictionary.\n");
  // Close runs after a failed step too, but its result counts only when everything before it
  // succeeded, so the first error is the one recorded.
  const int closed = dict.Close();
  if (r >= 0) r = closed;
  if (r < 0) {
    Fail(r);
    return false;
  }
  return true;
}

bool ZrJStorage::CreateDatabase() {
  const ZrString name(databaseName_.c_str());
  // The open is a probe: failing is the normal case, and success means that a database of this
  // name is there and has to be closed and deleted before Create.
  if (base_.Open(name, 4, nullptr, 0) >= 0) {
    base_.Close();
    const int deleted = base_.Delete(name, 0, nullptr);
    if (deleted < 0) {
      output_.Error("Deleting base `%s' failed with error %d: %s\n", databaseName_.c_str(), deleted,
                    ErrorText(deleted).c_str());
      Fail(deleted);
      return false;
    }
  }
  // The swap database is one file, its index trees in its data file.
  ZrParameterSet parameters;
  parameters.Set(ZrString("OneFileDatabase"), ZrString("1"));
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r >= 0) r = dict.Open(ZrString(dictionaryName_.c_str()), 1, nullptr, 0);
  // A separate base object creates the database and closes it again; base_ itself opens it later
  // in the constructor. The dictionary has to be open at Create, which takes it as an argument.
  ZrBase maker;
  if (r >= 0) r = maker.Connect(ZrString("LOCAL"));
  if (r >= 0) r = maker.Create(name, ZrString(""), &dict, &parameters);
  if (r >= 0) r = maker.Close();
  // Connect or Open may have failed, so the dictionary is closed only if it really is open;
  // otherwise 0 leaves r as it is.
  const int closed = dict.GetState() == ZrBaseOpened ? dict.Close() : 0;
  if (r >= 0) r = closed;
  if (r < 0) {
    Fail(r);
    return false;
  }
  output_.Info("Created swap space database.\n");
  return true;
}

// Fills pageClass_ and frameClass_, from which Make creates new objects. The constructor calls it
// inside a swap transaction.
bool ZrJStorage::FindClasses() {
  ZrClassDict* dict = base_.GetDictionary();
  struct Wanted {
    const char* name;
    ZrMetaPersClass** desc;
  };
  for (const Wanted& wanted : {Wanted{"ZrJPage", &pageClass_}, Wanted{"ZrJStackFrame", &frameClass_}}) {
    ZrMetaTypeHandle* handle = nullptr;
    int error = dict != nullptr ? dict->GetClassDesc(handle, ZrString(wanted.name)) : kNoClass;
    ZrMetaType* desc = error >= 0 && handle != nullptr ? handle->GetClassPtr(error, 3) : nullptr;
    *wanted.desc = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
    if (*wanted.desc == nullptr) {
      // The lookup can succeed and still yield no persistent class. A negative code is set then,
      // so that the failure is recorded as one.
      if (error >= 0) error = kNoClass;
      output_.Error("Retrieving class %s failed with error %d: %s.\n", wanted.name, error, ErrorText(error).c_str());
      Fail(error);
      return false;
    }
  }
  return true;
}

ZrJStorage::~ZrJStorage() {
  // The cached sets are released inside a transaction while the status is good, and before base_,
  // on which they were made, is closed. After a failure they are released without one.
  const bool begun = status_ >= 0 && BeginSwap();
  pages_.reset();
  frames_.reset();
  if (begun) EndSwap();
  if (base_.GetState() == ZrBaseOpened) base_.Close();
  if (transaction_ != nullptr) {
    transaction_->DeregisterResource(&base_);
    transaction_.reset();
  }
  // The databases are deleted after closing but before Disconnect, and the directory goes last.
  // The name is empty if the swap directory could not be made, and then there is nothing to
  // delete.
  if (base_.GetState() != ZrBaseUnconnected && !databaseName_.empty()) {
    base_.Delete(ZrString(databaseName_.c_str()), 0, nullptr);
    base_.Delete(ZrString(dictionaryName_.c_str()), 0, nullptr);
  }
  if (base_.GetState() != ZrBaseUnconnected) base_.Disconnect();
  zrport::RemoveSwapDirectory(directory_);
}

// The transaction is made on first use and kept for later operations; if base_ cannot be
// registered it is dropped, and the call fails with kNoTransaction. Only a true result may be
// followed by EndSwap. Calls must not nest, as previous_ holds a single value and a second call
// would overwrite the collector's transaction with the swap one.
bool ZrJStorage::BeginSwap() {
  if (transaction_ == nullptr && base_.GetState() == ZrBaseOpened) {
    transaction_ = std::make_unique<ZrTransaction>("Swap DB Txn", static_cast<ZrTransactionModelSpec*>(nullptr));
    if (transaction_->RegisterResource(&base_, nullptr, nullptr) < 0) transaction_.reset();
  }
  if (transaction_ == nullptr) {
    Fail(kNoTransaction);
    return false;
  }
  previous_ = base_.SetCurrentTransaction(transaction_.get());
  const int begun = transaction_->Begin();
  if (begun < 0) {
    base_.SetCurrentTransaction(previous_);
    Fail(begun);
    return false;
  }
  return true;
}

// Runs after failed operations as well, so each path that got past BeginSwap has to reach it. The
// previous transaction is put back before the commit result goes to Fail.
void ZrJStorage::EndSwap() {
  const int committed = transaction_->Commit();
  base_.SetCurrentTransaction(previous_);
  Fail(committed);
}

// The set is made once and kept in pages_ or frames_. It is sorted by the key's index before Find
// searches it; if sorting fails it is dropped, so that an unsorted set is never reused.
ZrAllSet* ZrJStorage::Extent(std::unique_ptr<ZrAllSet>& extent, const char* className, const char* indexName) {
  if (extent == nullptr) {
    extent.reset(ZrAllSet::Make(&base_, ZrString(className)));
    if (extent == nullptr) {
      Fail(kNoClass);
      return nullptr;
    }
    const int sorted = extent->SortByIndex(ZrString(indexName), static_cast<ZrSortOp>(0));
    if (sorted < 0) {
      extent.reset();
      Fail(sorted);
      return nullptr;
    }
  }
  return extent.get();
}

// Null has two meanings: with an unchanged status the key is not stored, with a negative status
// the search failed. Callers that go on to create an object must check status_ to tell them apart.
ZrObject* ZrJStorage::Find(ZrAllSet& extent, char type, void* key, bool& found) {
  found = false;
  const int r = extent.FindKey(type, key, 1);
  if (r == kNotFound || r == kNoMore) return nullptr;
  if (r < 0) {
    Fail(r);
    return nullptr;
  }
  ZrObject* object = nullptr;
  // FindKey has placed the set on the match; offset 0 from the current position takes that very
  // element.
  const int got = extent.Get(object, 0, ZrCURRENT, nullptr, nullptr);
  if (got < 0 || object == nullptr) {
    Fail(got < 0 ? got : kNoClass);
    return nullptr;
  }
  found = true;
  return object;
}

ZrObject* ZrJStorage::Make(ZrMetaPersClass* cls) {
  ZrPtr2SurrTuple* entry = nullptr;
  void* made = cls != nullptr ? cls->_Make(&base_, nullptr, entry, nullptr, 1) : nullptr;
  // _Make returns an untyped address, so the class descriptor has to supply the ZrObject address
  // within it before the cast is valid.
  auto* object = made != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(made)) : nullptr;
  if (object == nullptr) {
    Fail(kNoClass);
    return nullptr;
  }
  // Made for the swap base, the object may be assigned to it already.
  const int assigned = object->Assign(&base_, nullptr);
  if (assigned < 0 && assigned != kAssigned) {
    object->Forget(nullptr, nullptr);
    Fail(assigned);
    return nullptr;
  }
  return object;
}

// The flag must tell where the object came from: one taken from the set by Find goes back through
// Unget, one created by Make is let go with Forget. Null is accepted and does nothing.
void ZrJStorage::Release(ZrAllSet& extent, ZrObject* object, bool found) {
  if (object == nullptr) return;
  if (found) {
    Fail(extent.Unget(object, nullptr, nullptr));
  } else {
    Fail(object->Forget(nullptr, nullptr));
  }
}

// Returns a new page that the caller owns, or null. Null with a good status means that the page
// was never saved; after a failure the status is negative.
ZrJPage* ZrJStorage::LoadPage(uint64_t number) {
  if (status_ < 0) return nullptr;
  output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, "Loading page  %10llu ...\f",
               static_cast<unsigned long long>(number));
  if (!BeginSwap()) return nullptr;
  ZrAllSet* extent = Extent(pages_, "ZrJPage", "byPageNo");
  if (extent == nullptr) {
    EndSwap();
    return nullptr;
  }
  int64_t key = static_cast<int64_t>(number);
  bool found = false;
  ZrObject* object = Find(*extent, kZrTypeInt64, &key, found);
  ZrJPage* page = nullptr;
  if (object == nullptr) {
    if (status_ >= 0) output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, " [not found]\n");
  } else {
    int error = 0;
    const int64_t* stored = MemberValues<int64_t>(object, "pageNo", kZrTypeInt64, error);
    const uint32_t* words = error == 0 ? MemberValues<uint32_t>(object, "buffer", kZrTypeUnsigned, error) : nullptr;
    if (error == 0) {
      page = new ZrJPage(static_cast<uint64_t>(*stored), pageWords_);
      std::memcpy(page->GetWords(), words, static_cast<size_t>(pageWords_) * sizeof(uint32_t));
      ++pagesLoaded_;
      output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, " done!\n");
    }
    // The member error is recorded before Release, whose own result could otherwise become the
    // first failure kept.
    Fail(error);
    Release(*extent, object, true);
  }
  EndSwap();
  // The commit in EndSwap can fail after the page was copied, so the status is tested once more
  // and the copy is discarded. pagesLoaded_ has counted it by then.
  if (status_ < 0) {
    delete page;
    return nullptr;
  }
  return page;
}

void ZrJStorage::SavePage(ZrJPage& page) {
  if (status_ < 0) return;
  output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, "Saving  page  %10llu ...\f",
               static_cast<unsigned long long>(page.GetPageNo()));
  if (!BeginSwap()) return;
  ZrAllSet* extent = Extent(pages_, "ZrJPage", "byPageNo");
  if (extent == nullptr) {
    EndSwap();
    return;
  }
  int64_t key = static_cast<int64_t>(page.GetPageNo());
  bool found = false;
  ZrObject* object = Find(*extent, kZrTypeInt64, &key, found);
  // An object is created only when the search itself worked. Creating one after a failed search
  // could leave two objects with the same page number.
  if (object == nullptr && status_ >= 0) object = Make(pageClass_);
  if (object != nullptr) {
    int error = 0;
    int64_t* stored = MemberValues<int64_t>(object, "pageNo", kZrTypeInt64, error);
    uint32_t* words = error == 0 ? MemberValues<uint32_t>(object, "buffer", kZrTypeUnsigned, error) : nullptr;
    // The copy below takes pageWords_ words from the page whatever its size, so a page of another
    // size is refused before it would be read or stored wrongly.
    if (error == 0 && page.GetWordCount() != pageWords_) error = kInvariant;
    if (error == 0) {
      *stored = key;
      std::memcpy(words, page.GetWords(), static_cast<size_t>(pageWords_) * sizeof(uint32_t));
      error = object->Store(FLAT, nullptr, nullptr);
    }
    Fail(error);
    // For a page saved before, the object was changed in place and goes back to the set; a new one
    // is let go after Store. The page counts as saved only if this release worked too.
    Release(*extent, object, found);
    if (status_ >= 0) {
      ++pagesSaved_;
      output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, " done!\n");
    }
  }
  EndSwap();
}

// Fills the caller's frame in place and returns nothing, so success shows only in the status. A
// missing frame is an error here, unlike a missing page in LoadPage.
void ZrJStorage::LoadFrame(ZrJStackFrame& frame) {
  if (status_ < 0) return;
  int32_t number = frame.GetFrameNo();
  output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, "Loading frame %4d ...\f", number);
  if (!BeginSwap()) return;
  ZrAllSet* extent = Extent(frames_, "ZrJStackFrame", "bym_nFrameNo");
  if (extent == nullptr) {
    EndSwap();
    return;
  }
  bool found = false;
  ZrObject* object = Find(*extent, kZrTypeInt, &number, found);
  if (object == nullptr) {
    Fail(kNotFound);  // a frame that was saved is always there
  } else {
    int error = 0;
    const int32_t* stored = MemberValues<int32_t>(object, "m_nFrameNo", kZrTypeInt, error);
    const uint32_t* words = error == 0 ? MemberValues<uint32_t>(object, "m_Refs", kZrTypeUnsigned, error) : nullptr;
    if (error == 0 && *stored != number) {
      if (owner_ != nullptr) owner_->InvariantFailed("src\\ZrJStorage(%d): ASSERT failed: * (int *) frameNoAddr == nFrameNo\n", 825);
      error = kInvariant;
    }
    // The loop writes frameSize_ references into the frame's array, so a frame of another size is
    // refused first.
    if (error == 0 && frame.GetFrameSize() != frameSize_) error = kInvariant;
    if (error == 0) {
      ZrRef* refs = frame.GetRefs();
      // Each reference starts five words after the one before: for i = 2 the words 10 to 14 are
      // read.
      for (int32_t i = 0; i < frameSize_; ++i) refs[i] = UnpackRef(words + i * kWordsPerRef);
      ++framesLoaded_;
      output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, " done!\n");
    }
    Fail(error);
    Release(*extent, object, true);
  }
  EndSwap();
}

void ZrJStorage::SaveFrame(ZrJStackFrame& frame) {
  if (status_ < 0) return;
  int32_t number = frame.GetFrameNo();
  output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, "Saving  frame %4d ...\f", number);
  if (!BeginSwap()) return;
  ZrAllSet* extent = Extent(frames_, "ZrJStackFrame", "bym_nFrameNo");
  if (extent == nullptr) {
    EndSwap();
    return;
  }
  bool found = false;
  ZrObject* object = Find(*extent, kZrTypeInt, &number, found);
  // As in SavePage, a frame number already stored is overwritten in place, and a new object is
  // made only after a search that found nothing without failing.
  if (object == nullptr && status_ >= 0) object = Make(frameClass_);
  if (object != nullptr) {
    int error = 0;
    int32_t* stored = MemberValues<int32_t>(object, "m_nFrameNo", kZrTypeInt, error);
    uint32_t* words = error == 0 ? MemberValues<uint32_t>(object, "m_Refs", kZrTypeUnsigned, error) : nullptr;
    if (error == 0 && frame.GetFrameSize() != frameSize_) error = kInvariant;
    if (error == 0) {
      *stored = number;
      const ZrRef* refs = frame.GetRefs();
      // All frameSize_ entries are written, whether in use or not, so nothing of an earlier save
      // of this frame remains in the array.
      for (int32_t i = 0; i < frameSize_; ++i) PackRef(refs[i], words + i * kWordsPerRef);
      error = object->Store(FLAT, nullptr, nullptr);
    }
    Fail(error);
    Release(*extent, object, found);
    if (status_ >= 0) {
      ++framesSaved_;
      output_.Info(ZrApplicationOutput::VERBOSE_DETAIL, " done!\n");
    }
  }
  EndSwap();
}
