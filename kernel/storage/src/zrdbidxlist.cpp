// The database's index description list: the entries with their states
// and state changes, the sorted list with its stored form, and the
// entries and list a bucket keeps for its indexes.
#include "zrdbidxlist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "adam.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zridxcodes.h"
#include "zridxserv.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepswitch.h"
#include "zrswitchrb.h"
#include "zrtempsurrs.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// An image too short for what is read.
const int kShortImage = -2025;
// PutValue and GetValue both pass this format, so whatever one writes the other can read. Changing
// it for one side alone would make lists already stored unreadable.
const unsigned char kStoredFormat = 1;

// Pairs a state value with its name. GetStateString, GetStateVal and GetStateSuccessor walk the
// same table, so a new state needs one row here, and a case in CheckState and ChangeState if it
// can be a target.
struct StateName {
  uint32_t value;
  const char* name;
};

// The state table, in the order of every state list.
const StateName kStates[] = {
    {ZrDBIdxDescEntry::kOk, "ok"},
    {ZrDBIdxDescEntry::kUpdate, "update"},
    {ZrDBIdxDescEntry::kUpdating, "updating"},
    {ZrDBIdxDescEntry::kDeferred, "deferred"},
    {ZrDBIdxDescEntry::kConstructing, "constructing"},
    {ZrDBIdxDescEntry::kPaused, "paused"},
    {ZrDBIdxDescEntry::kDisabled, "disabled"},
    {ZrDBIdxDescEntry::kDefect, "defect"},
    {ZrDBIdxDescEntry::kDestruct, "destruct"},
    {ZrDBIdxDescEntry::kRebuild, "rebuild"},
    {ZrDBIdxDescEntry::kUnknown, "unknown"},
};

// Fixed texts, not built from kStates: a state added there must be added here by hand. "disabled"
// stands second here but seventh in the table, and "unknown" is left out.
const char kAllStates[] = "ok,disabled,update,updating,deferred,constructing,paused,defect,destruct,rebuild";
// These four are the targets CheckState can accept; its default case refuses the others. The two
// must be kept in step.
const char kRequestable[] = "deferred,paused,destruct,rebuild";

const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// The != of ZrObjId is used as a three-way comparison here: the sign of its result gives the
// order, so it must not be read as a plain true or false.
bool Less(const ZrObjId& a, const ZrObjId& b) { return (a != b) < 0; }
bool IsNull(const ZrObjId& id) { return id.low == 0 && id.high == 0; }

// Without an administration object, a base or its type manager, the values are coded by one shared
// manager, built on first use and kept until the program ends. The caller must not delete either
// result.
ZrTypeMgr* TypesOf(ZrAdmin* admin) {
  ZrBase* base = admin != nullptr ? admin->GetBase() : nullptr;
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  static ZrTypeMgr standalone(5);
  return &standalone;
}

// One value in its stored form at `at`, which moves past it.
int PutValue(ZrTypeMgr* types, MemFile& file, int32_t& at, char type, const void* value) {
  // DiskLenGet only sizes the buffer, with 16 bytes to spare. The count returned by Store decides
  // how much goes into the file and how far `at` moves.
  uint32_t length = types->DiskLenGet(type, value, kStoredFormat, 1, 8);
  std::vector<unsigned char> image(length + 16);
  uint32_t written = types->Store(type, image.data(), value, kStoredFormat, 1);
  // A short write is reported as lack of memory and leaves `at` where it was.
  if (file.Put(image.data(), at, static_cast<int32_t>(written)) != static_cast<int32_t>(written))
    return ERR_ZR_OUT_OF_MEMORY;
  at += static_cast<int32_t>(written);
  return 0;
}

// One value read from the bytes at `at`, never past `size`.
int GetValue(ZrTypeMgr* types, const unsigned char* bytes, uint32_t size, uint32_t& at, char type, void* value) {
  // This test comes before the subtraction size - at below, which would wrap to a huge bound if
  // `at` were past the end. An empty file arrives here with null bytes and ends as a short image
  // too.
  if (bytes == nullptr || at >= size) return kShortImage;
  int32_t read = types->LoadBounded(type, value, bytes + at, size - at, kStoredFormat, 1);
  if (read <= 0) return kShortImage;
  at += static_cast<uint32_t>(read);
  return 0;
}

// The first byte of the form: the position with `stream` set (0 without
// an administration object), else behind the administration header.
int32_t StartOf(ZrAdmin* admin, MemFile* file, unsigned short stream) {
  // In a stream the form begins wherever the file stands, so other data may precede it. Store and
  // load both take their start from here and must be called with the same `stream` value.
  if (stream != 0) return admin != nullptr ? file->GetPosition() : 0;
  return static_cast<int32_t>(ZrInternalRecordHeaderLength(admin));
}

}  // namespace

uint32_t ZrInternalRecordHeaderLength(const ZrAdmin* admin) {
  // The data file's record header takes the first bytes of every record.
  const auto* local = dynamic_cast<const ZrLocalAdmin*>(admin);
  // A missing link in this chain, from a null or non-local admin to a replicator without a data
  // file, gives the length 0, and the list then starts at the first byte.
  ZrReplicatorSwitch* replicator = local != nullptr ? local->GetReplicatorSwitch() : nullptr;
  ADAM* file = replicator != nullptr ? replicator->GetDataFile() : nullptr;
  return file != nullptr ? file->GetRecordHeaderSize() : 0;
}

// ---- ZrDBIdxDescEntry

ZrDBIdxDescEntry::ZrDBIdxDescEntry() = default;

// The parameter set is copied in depth, because each entry deletes its own. If its allocation
// fails, the copy is left without parameters.
ZrDBIdxDescEntry::ZrDBIdxDescEntry(const ZrDBIdxDescEntry& other)
    : classNumber_(other.classNumber_),
      unique_(other.unique_),
      state_(other.state_),
      ref_(other.ref_),
      indexName_(other.indexName_),
      serviceName_(other.serviceName_) {
  for (int i = 0; i < 4; ++i) ranges_[i] = other.ranges_[i];
  if (other.parameters_ != nullptr) parameters_ = new (std::nothrow) ZrParameterSet(*other.parameters_);
}

ZrDBIdxDescEntry& ZrDBIdxDescEntry::operator=(const ZrDBIdxDescEntry& other) {
  // Without this test a self-assignment would delete parameters_ and then copy from the deleted
  // set.
  if (this == &other) return *this;
  classNumber_ = other.classNumber_;
  unique_ = other.unique_;
  state_ = other.state_;
  for (int i = 0; i < 4; ++i) ranges_[i] = other.ranges_[i];
  ref_ = other.ref_;
  indexName_ = other.indexName_;
  serviceName_ = other.serviceName_;
  delete parameters_;
  parameters_ = other.parameters_ != nullptr ? new (std::nothrow) ZrParameterSet(*other.parameters_) : nullptr;
  return *this;
}

ZrDBIdxDescEntry::~ZrDBIdxDescEntry() { delete parameters_; }

// The set stays owned by the entry. Null means there are no parameters or, with `create`, that the
// allocation failed, so callers must test the result either way.
ZrParameterSet* ZrDBIdxDescEntry::GetParameters(bool create) {
  if (parameters_ == nullptr && create) parameters_ = new (std::nothrow) ZrParameterSet();
  return parameters_;
}

// Tells whether `target` may be requested from `current`; nothing is changed. From kOk the answer
// is 0 for kPaused, kDestruct and kRebuild, from kPaused for kDeferred alone. Asking for the state
// already held is refused as well. ChangeState does not call this, so a caller that wants the rule
// kept must ask first.
int ZrDBIdxDescEntry::CheckState(uint32_t current, uint32_t target) {
  switch (target) {
    case kDeferred:
      return current == kPaused || current == kDisabled ? 0 : ERR_ZR_INDEX_STATE_CHANGE;
    case kDestruct:
      return current == kOk || current == kDeferred || current == kDefect ? 0 : ERR_ZR_INDEX_STATE_CHANGE;
    case kRebuild:
      return current == kOk || current == kDefect ? 0 : ERR_ZR_INDEX_STATE_CHANGE;
    case kPaused:
      return current == kOk ? 0 : ERR_ZR_INDEX_STATE_CHANGE;
    default:
      return ERR_ZR_INDEX_STATE_CHANGE;
  }
}

int ZrDBIdxDescEntry::GetStateString(uint32_t state, ZrString& name) {
  for (const StateName& s : kStates) {
    if (s.value == state) {
      name = s.name;
      return 0;
    }
  }
  name = "unknown";
  return 0;
}

// An unknown name is no error: the result is 0 and `state` is kUnknown, so callers must look at
// the state and not at the return value.
int ZrDBIdxDescEntry::GetStateVal(const ZrString& name, uint32_t& state) {
  state = kUnknown;
  for (const StateName& s : kStates) {
    if (std::strcmp(Text(name), s.name) == 0) {
      state = s.value;
      break;
    }
  }
  return 0;
}

int ZrDBIdxDescEntry::GetStatesSet(ZrString& names, unsigned short all) {
  names = all != 0 ? kAllStates : kRequestable;
  return 0;
}

// Tries each state of the table as a target of CheckState and joins the accepted names. "ok" gives
// "paused,destruct,rebuild", "deferred" gives "destruct", and a name not in the table gives an
// empty list.
int ZrDBIdxDescEntry::GetStateSuccessor(const ZrString& name, ZrString& names) {
  std::string joined;
  uint32_t from = kUnknown;
  GetStateVal(name, from);
  if (from != kUnknown) {
    for (const StateName& s : kStates) {
      if (CheckState(from, s.value) != 0) continue;
      if (!joined.empty()) joined += ",";
      joined += s.name;
    }
  }
  names = joined.c_str();
  return 0;
}

// Collects the bounds for the other overload: x is the next surrogate, y the one after the highest
// in the root block, and the start of the temporary surrogates closes the second range. Without a
// replicator x stays null, which InRange takes as no limit.
int ZrDBIdxDescEntry::ChangeState(ZrAdmin* admin, uint32_t target) {
  if (target == state_) return 0;
  ZrObjId x;
  ZrObjId y;
  auto* local = dynamic_cast<ZrLocalAdmin*>(admin);
  ZrReplicatorSwitch* replicator = local != nullptr ? local->GetReplicatorSwitch() : nullptr;
  if (replicator != nullptr) {
    x = replicator->GetNextSurrogate();
    if (replicator->GetRootBlock() != nullptr) y = replicator->GetRootBlock()->GetHighestSurr();
  }
  // The ranges exclude their upper end and include their lower one, so y has to be one past the
  // highest surrogate for the second range to begin behind it.
  ++y;
  return ChangeState(target, x, y, StartOfTempSurrs());
}

// Sets the state and the ranges that go with it, without asking whether the step is permitted. An
// unknown target returns before state_ is touched, so the entry stays as it was.
int ZrDBIdxDescEntry::ChangeState(uint32_t target, const ZrObjId& x, const ZrObjId& y, const ZrObjId& t) {
  // Step 1: already there.
  if (target == state_) return 0;
  switch (target) {
    // Step 2: the ranges are cleared.
    case kOk:
    case kUpdating:
    case kDisabled:
    case kDestruct:
    case kRebuild:
      for (ZrObjId& range : ranges_) range = ZrObjId();
      break;
    // Step 3: only the state.
    case kUpdate:
    case kDefect:
    case kConstructing:
      break;
    // Step 4: the ranges of a deferred or paused index.
    case kDeferred:
    case kPaused:
      // Leaving kPaused, the first range moves on to what lies between the old bound and the new
      // one, and the second is made empty. With ranges_[1] at 100, x = 150 and y = 260 the result
      // is 100 to 150 and 260 to 260. ranges_[0] must be set before ranges_[1] is overwritten.
      if (state_ == kPaused) {
        ranges_[0] = ranges_[1];
        ranges_[1] = x;
        ranges_[2] = y;
        ranges_[3] = y;
      } else {
        // From another state the first range runs from null to x and the second from y to t.
        // Identifiers from x up to y lie in neither.
        ranges_[0] = ZrObjId();
        ranges_[1] = x;
        ranges_[2] = y;
        ranges_[3] = t;
      }
      break;
    // Step 5.
    default:
      return ERR_ZR_INDEX_STATE_UNKNOWN;
  }
  state_ = target;
  return 0;
}

bool ZrDBIdxDescEntry::InRange(const ZrObjId& id) const {
  // A null first bound means no ranges are set, and then every identifier counts as inside. That
  // is the case after ChangeState has cleared them.
  if (IsNull(ranges_[1])) return true;
  // Both ranges are half open. With 0 to 100 and 200 to 300, the identifiers 99 and 200 are
  // inside, 100 and 300 are not.
  bool first = !Less(id, ranges_[0]) && Less(id, ranges_[1]);
  bool second = !Less(id, ranges_[2]) && Less(id, ranges_[3]);
  return first || second;
}

// The order of the fields is the stored form and must match Load exactly, since no tags or lengths
// of the entry are written. The class number is cut to 16 bits. On an error `at` stands behind the
// values already written, so the file holds part of an entry.
int ZrDBIdxDescEntry::Store(ZrTypeMgr* types, MemFile& file, int32_t& at) const {
  uint16_t number = static_cast<uint16_t>(classNumber_);
  int result = PutValue(types, file, at, kZrTypeWord, &number);
  if (result == 0) result = PutValue(types, file, at, kZrTypeDWord, &unique_);
  if (result == 0) result = PutValue(types, file, at, kZrTypeDWord, &state_);
  for (int i = 0; result == 0 && i < 4; ++i) result = PutValue(types, file, at, kZrTypeObjId, &ranges_[i]);
  if (result == 0) result = PutValue(types, file, at, kZrTypeRef, &ref_);
  if (result == 0) result = PutValue(types, file, at, kZrTypeString, &indexName_);
  if (result == 0) result = PutValue(types, file, at, kZrTypeString, &serviceName_);
  if (result != 0) return result;
  uint32_t count = parameters_ != nullptr ? parameters_->GetNum() : 0;
  // The count is stored in 16 bits; a larger one would be cut and Load would then take the
  // remaining names for the next entry.
  if (count > 0xFFFF) return ERR_ZR_NOT_ALLOWED;
  uint16_t stored = static_cast<uint16_t>(count);
  result = PutValue(types, file, at, kZrTypeWord, &stored);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    result = parameters_->Element(i, name, value);
    if (result == 0) result = PutValue(types, file, at, kZrTypeString, name);
    if (result == 0) result = PutValue(types, file, at, kZrTypeString, value);
  }
  return result;
}

// Reads the fields in the order Store wrote them and stops at the first that does not fit. The
// entry is then partly filled, which is why LoadFromMemFile deletes it. It is meant for a fresh
// entry: parameters are appended to those already present.
int ZrDBIdxDescEntry::Load(ZrTypeMgr* types, const unsigned char* bytes, uint32_t size, uint32_t& at) {
  uint16_t number = 0;
  int result = GetValue(types, bytes, size, at, kZrTypeWord, &number);
  classNumber_ = number;
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeDWord, &unique_);
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeDWord, &state_);
  for (int i = 0; result == 0 && i < 4; ++i) result = GetValue(types, bytes, size, at, kZrTypeObjId, &ranges_[i]);
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeRef, &ref_);
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeString, &indexName_);
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeString, &serviceName_);
  uint16_t count = 0;
  if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeWord, &count);
  if (result != 0) return result;
  if (count == 0) return 0;
  ZrParameterSet* parameters = GetParameters(true);
  if (parameters == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint16_t i = 0; i < count; ++i) {
    ZrString name;
    ZrString value;
    result = GetValue(types, bytes, size, at, kZrTypeString, &name);
    if (result == 0) result = GetValue(types, bytes, size, at, kZrTypeString, &value);
    if (result != 0) return result;
    parameters->Append(name, value, 1);
  }
  return 0;
}

// ---- ZrDBIdxDescList

ZrDBIdxDescList::ZrDBIdxDescList(uint32_t capacity) { entries_.reserve(capacity); }

ZrDBIdxDescList::~ZrDBIdxDescList() {
  Clear();
  version_ = 0xFFFFFFFF;
}

// The list owns its entries, so pointers handed out by Element or GetElement are dead after this
// call.
void ZrDBIdxDescList::Clear() {
  for (ZrDBIdxDescEntry* entry : entries_) delete entry;
  entries_.clear();
}

// The order of the list: class number first, in the 16 bits that are stored, then index name.
// Adopt and Find both search by it, so changing the class number or name of an entry in the list
// can make it impossible to find.
bool ZrDBIdxDescList::Before(const ZrDBIdxDescEntry& left, const ZrDBIdxDescEntry& right) {
  uint16_t a = static_cast<uint16_t>(left.GetClassNumber());
  uint16_t b = static_cast<uint16_t>(right.GetClassNumber());
  if (a != b) return a < b;
  return left.GetIndexName().Compare(right.GetIndexName(), -1, 16) < 0;
}

ZrDBIdxDescEntry* ZrDBIdxDescList::Element(uint32_t position) const {
  return position < entries_.size() ? entries_[position] : nullptr;
}

int ZrDBIdxDescList::GetElement(uint32_t position, ZrDBIdxDescEntry*& entry) const {
  entry = Element(position);
  return entry != nullptr ? 0 : ERR_ZR_NOT_ALLOWED;
}

// Puts a copy at the given place without regard to the order; a position past the end means the
// end. The caller must pick a place that keeps the list sorted, such as the one Find reports, or
// the binary searches go wrong.
int ZrDBIdxDescList::Insert(uint32_t position, const ZrDBIdxDescEntry& entry) {
  auto* copy = new (std::nothrow) ZrDBIdxDescEntry(entry);
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (position > entries_.size()) position = static_cast<uint32_t>(entries_.size());
  entries_.insert(entries_.begin() + position, copy);
  return 0;
}

// Despite the name, the copy goes to its sorted place and not to the end.
int ZrDBIdxDescList::Append(const ZrDBIdxDescEntry& entry) {
  auto* copy = new (std::nothrow) ZrDBIdxDescEntry(entry);
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  return Adopt(copy);
}

// Takes over the entry itself, which the list later deletes; the caller must not free it after a
// result of 0. upper_bound puts it behind entries with the same key, so duplicates are kept in the
// order they came.
int ZrDBIdxDescList::Adopt(ZrDBIdxDescEntry* entry) {
  if (entry == nullptr) return ERR_ZR_NOT_ALLOWED;
  auto place = std::upper_bound(entries_.begin(), entries_.end(), entry,
                                [](const ZrDBIdxDescEntry* a, const ZrDBIdxDescEntry* b) { return Before(*a, *b); });
  entries_.insert(place, entry);
  return 0;
}

int ZrDBIdxDescList::Remove(uint32_t position) {
  if (position >= entries_.size()) return ERR_ZR_NOT_ALLOWED;
  delete entries_[position];
  entries_.erase(entries_.begin() + position);
  return 0;
}

// On a miss `position` is the place where the key would have to be inserted, possibly one past the
// end. Among duplicates the first is found.
int ZrDBIdxDescList::Find(uint32_t classNumber, const ZrString& indexName, uint32_t& position) const {
  ZrDBIdxDescEntry key;
  key.SetClassNumber(classNumber);
  key.SetIndexName(indexName);
  auto place = std::lower_bound(entries_.begin(), entries_.end(), &key,
                                [](const ZrDBIdxDescEntry* a, const ZrDBIdxDescEntry* b) { return Before(*a, *b); });
  position = static_cast<uint32_t>(place - entries_.begin());
  // lower_bound gives the first entry not before the key. If the key is not before that entry
  // either, the two are equal.
  if (place != entries_.end() && !Before(key, **place)) return 0;
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

// Refuses a database whose file format is below the minimum, unless it is being converted. Without
// an administration object there is no format to check and saving is allowed.
int ZrDBIdxDescList::CheckSaveable(ZrAdmin* admin) {
  if (admin == nullptr) return 0;
  uint32_t format = 0;
  uint32_t second = 0;
  admin->GetFileFormat(format, second);
  if (format >= ZR_IDXLIST_MIN_FORMAT) return 0;
  ZrBase* base = admin->GetBase();
  if (base != nullptr && (base->GetRunningMode() & ZR_RUNNING_CONVERSION) != 0) return 0;
  return ERR_ZR_OLDER_DATABASE;
}

int ZrDBIdxDescList::StoreToMemFile(ZrAdmin* admin, MemFile* file, unsigned short stream) {
  if (file == nullptr) return ERR_ZR_NOT_ALLOWED;
  int32_t at = StartOf(admin, file, stream);
  // A list in a record of the data file needs a format that knows it and a record of the minimum
  // size. A stream skips both checks.
  if (stream == 0) {
    int result = CheckSaveable(admin);
    if (result != 0) return result;
    if (file->GetSize() < ZR_IDXLIST_MIN_RECORD && file->SizeSet(ZR_IDXLIST_MIN_RECORD) != 0)
      return ERR_ZR_OUT_OF_MEMORY;
  }
  ZrTypeMgr* types = TypesOf(admin);
  uint32_t version = ZR_IDXLIST_VERSION;
  uint32_t count = GetNum();
  int result = PutValue(types, *file, at, kZrTypeDWord, &version);
  if (result == 0) result = PutValue(types, *file, at, kZrTypeDWord, &count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) result = entries_[i]->Store(types, *file, at);
  if (result != 0) return result;
  // In a record the bytes behind the list are reset, so nothing of a longer earlier list stays
  // there. In a stream they may belong to someone else and are left alone.
  if (stream == 0 && at < file->GetSize()) file->InitializeWith(0, at);
  uint32_t none = 0;
  file->Seek(at, 0, &none);
  return 0;
}

// Adds the stored entries to those already in the list, so a caller who wants just the stored ones
// must clear it first. If a later entry fails, the earlier ones stay in the list along with the
// error.
int ZrDBIdxDescList::LoadFromMemFile(ZrAdmin* admin, MemFile* file, unsigned short stream) {
  if (file == nullptr) return ERR_ZR_NOT_ALLOWED;
  int32_t start = StartOf(admin, file, stream);
  if (start < 0 || start > file->GetSize()) return kShortImage;
  const uint32_t size = static_cast<uint32_t>(file->GetSize());
  const unsigned char* bytes = size != 0 ? file->GetPtr(0, nullptr) : nullptr;
  ZrTypeMgr* types = TypesOf(admin);
  uint32_t at = static_cast<uint32_t>(start);
  uint32_t version = 0;
  int result = GetValue(types, bytes, size, at, kZrTypeDWord, &version);
  if (result != 0) return result;
  // Older versions from 1 on are read like the current one. 0, as found in a record filled with
  // zeros, is reported as an older database.
  if (version > ZR_IDXLIST_VERSION) return ERR_ZR_NEWER_FORMAT;
  if (version == 0) return ERR_ZR_OLDER_DATABASE;
  version_ = version;
  uint32_t count = 0;
  result = GetValue(types, bytes, size, at, kZrTypeDWord, &count);
  // The stored count sets no size in advance. If it is larger than the entries present, the first
  // read past the end stops the loop with a short image.
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    auto* entry = new (std::nothrow) ZrDBIdxDescEntry;
    if (entry == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = entry->Load(types, bytes, size, at);
    if (result == 0) result = Adopt(entry);
    else delete entry;
  }
  if (result == 0 && stream != 0) {
    uint32_t none = 0;
    file->Seek(static_cast<int32_t>(at), 0, &none);
  }
  return result;
}

// ---- ZrBkIdxSpecEntry

ZrBkIdxSpecEntry::ZrBkIdxSpecEntry(uint16_t flags)
    : flags_(flags),
      description_((flags & kOwnsDescription) != 0 ? new (std::nothrow) ZrDBIdxDescEntry : nullptr) {}

// With flags 0 the description is borrowed: the destructor leaves it alone, and it must outlive
// this entry.
ZrBkIdxSpecEntry::ZrBkIdxSpecEntry(ZrDBIdxDescEntry* description) : flags_(0), description_(description) {}

// An owned description is copied in depth, a borrowed one is shared. The index spec is not carried
// over, as it points back to one owner entry.
ZrBkIdxSpecEntry::ZrBkIdxSpecEntry(const ZrBkIdxSpecEntry& other)
    : flags_(other.flags_),
      description_((other.flags_ & kOwnsDescription) != 0 && other.description_ != nullptr
                       ? new (std::nothrow) ZrDBIdxDescEntry(*other.description_)
                       : other.description_) {}

ZrBkIdxSpecEntry::~ZrBkIdxSpecEntry() {
  if ((flags_ & kOwnsDescription) != 0) delete description_;
}

// The spec is told the address of this entry. It has to be set on the entry in the list, reached
// through Element or Find, and not on the one passed to Insert, which is copied.
void ZrBkIdxSpecEntry::SetIndexSpec(ZrIndexSpec* spec) {
  spec_ = spec;
  if (spec != nullptr) spec->SetOwnerEntry(this);
}

// `error` is written just when the answer is 0. An entry without a description counts as
// incomplete here, whereas MustMaintain treats it as kOk.
unsigned short ZrBkIdxSpecEntry::IsComplete(int& error) const {
  if (description_ != nullptr && description_->GetState() == ZrDBIdxDescEntry::kOk) return 1;
  error = ERR_ZR_INDEX_INCOMPLETE;
  return 0;
}

unsigned short ZrBkIdxSpecEntry::IsComplete(int& error, ZrTransactionResource*) const { return IsComplete(error); }

// Decides from the index state, two flags of the resource and the identifier whether the index
// must follow a change. `error` is set for an unknown state alone, so 0 without an error is an
// ordinary no.
unsigned short ZrBkIdxSpecEntry::MustMaintain(ZrTransactionResource* resource, const ZrObjId& id, int& error,
                                              short request) const {
  const uint32_t flags = resource != nullptr ? resource->GetFlagWord() : 0;
  const bool r = (flags & ZrDBIdxDescEntry::kResourceR) != 0;
  const bool s = (flags & ZrDBIdxDescEntry::kResourceS) != 0;
  const uint32_t state = description_ != nullptr ? description_->GetState() : ZrDBIdxDescEntry::kOk;
  switch (state) {
    case ZrDBIdxDescEntry::kOk:
      // s is tested before r, so a resource with both flags gets 0 here whatever the request.
      if (s) return 0;
      if (!r) return 1;
      return request != 0 ? 1 : 0;
    case ZrDBIdxDescEntry::kUpdating:
      return r ? 1 : 0;
    case ZrDBIdxDescEntry::kUpdate:
    case ZrDBIdxDescEntry::kDisabled:
    case ZrDBIdxDescEntry::kDefect:
    case ZrDBIdxDescEntry::kDestruct:
    case ZrDBIdxDescEntry::kRebuild:
      return 0;
    case ZrDBIdxDescEntry::kDeferred:
    case ZrDBIdxDescEntry::kConstructing:
    case ZrDBIdxDescEntry::kPaused: {
      if (r) return 0;
      // description_ cannot be null here, because a missing one was taken as kOk above.
      const bool inRange = description_->InRange(id);
      if (s) return state == ZrDBIdxDescEntry::kConstructing && inRange ? 1 : 0;
      // The ranges work in opposite ways. With 0 to 100 and 200 to 300, identifier 50 gives 1 when
      // paused and 0 when deferred, and 150 gives the reverse. With no ranges set, a paused index
      // gets 1 and a deferred one 0.
      if (state == ZrDBIdxDescEntry::kPaused) return inRange ? 1 : 0;
      return inRange ? 0 : 1;
    }
    default:
      error = ERR_ZR_INDEX_INCOMPLETE;
      return 0;
  }
}

// ---- ZrBkIdxSpecList

ZrBkIdxSpecList::ZrBkIdxSpecList() : entries_(sizeof(ZrBkIdxSpecEntry*), 0, nullptr) {}

ZrBkIdxSpecList::~ZrBkIdxSpecList() { Clear(); }

ZrBkIdxSpecEntry* ZrBkIdxSpecList::Element(uint32_t position) {
  // The array stores pointers, so PtrElement yields the address of a slot and needs one more step
  // to reach the entry.
  void** slot = entries_.PtrElement(position);
  return slot != nullptr ? static_cast<ZrBkIdxSpecEntry*>(*slot) : nullptr;
}

ZrBkIdxSpecEntry* ZrBkIdxSpecList::Find(int16_t number, uint32_t& position) {
  if (number < 0) number = 0;
  // Index numbers usually equal positions, so that slot is tried before the others are searched. A
  // negative number is looked up as 0.
  ZrBkIdxSpecEntry* entry = Element(static_cast<uint32_t>(number));
  if (entry != nullptr && entry->GetIndexNumber() == number) {
    position = static_cast<uint32_t>(number);
    return entry;
  }
  for (uint32_t i = GetNum(); i-- > 0;) {
    if (i == static_cast<uint32_t>(number)) continue;  // looked at above
    entry = Element(i);
    if (entry != nullptr && entry->GetIndexNumber() == number) {
      position = static_cast<uint32_t>(number);
      return entry;
    }
  }
  position = 0;
  return nullptr;
}

// Searches from the front by the name in the description; entries without one are passed over. On
// a miss `position` is 0, the same as for a hit in the first slot, so the returned pointer must
// decide.
ZrBkIdxSpecEntry* ZrBkIdxSpecList::Find(const ZrString& indexName, uint32_t& position) {
  for (uint32_t i = 0; i < GetNum(); ++i) {
    ZrBkIdxSpecEntry* entry = Element(i);
    if (entry != nullptr && entry->GetDescription() != nullptr && entry->GetDescription()->GetIndexName() == indexName) {
      position = i;
      return entry;
    }
  }
  position = 0;
  return nullptr;
}

int ZrBkIdxSpecList::Insert(uint32_t position, const ZrBkIdxSpecEntry& entry) {
  auto* copy = new (std::nothrow) ZrBkIdxSpecEntry(entry);
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (position > GetNum()) position = GetNum();
  // The array takes the pointer from the address given, hence &copy. If it refuses, nobody else
  // holds the copy and it is deleted here.
  int result = entries_.Insert(position, &copy);
  if (result != 0) delete copy;
  return result;
}

int ZrBkIdxSpecList::Append(const ZrBkIdxSpecEntry& entry) { return Insert(GetNum(), entry); }

void ZrBkIdxSpecList::Clear() {
  for (uint32_t i = 0; i < GetNum(); ++i) {
    ZrBkIdxSpecEntry* entry = Element(i);
    if (entry == nullptr) continue;
    // The entry's destructor does not free its spec, so it is done here. The spec goes first,
    // while the entry it points back to still exists.
    delete entry->GetIndexSpec();
    delete entry;
  }
  entries_.Clear();
}
