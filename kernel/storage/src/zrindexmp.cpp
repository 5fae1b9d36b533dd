// The index member paths: construction and identifiers, the key image
// parts they read and write from an object buffer, and the index changes
// they make through the bucket of their owning class.
#include "zrindexmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <new>

#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrhashdiff.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrkeyext.h"
#include "zrimage.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

// Turns the stored image of an object into index keys and keeps the indexes in step with it. A
// path reads its member from the class image, translates the values into keys of fixed width,
// records them in a key image and sends the changes through ServiceCall to the bucket of its
// owning class. Compound and class paths leave the reading to the paths below them, and a
// full-text path records a digest instead of its text. Key images are read and written front to
// back, so paths must take their bytes in the order they were written. Successful index calls are
// noted in the thread's ZrIndexChanges, whose TakeBack undoes them.
const ZrClassIdentifier ZrIndexMP::ClassIdentifier(0, 35, nullptr);
const ZrClassIdentifier ZrIndexTypeMP::ClassIdentifier(0, 36, nullptr);
const ZrClassIdentifier ZrIndexFulltextMP::ClassIdentifier(0, 42, nullptr);
const ZrClassIdentifier ZrIndexClassMP::ClassIdentifier(0, 45, nullptr);
const ZrClassIdentifier ZrIndexCompoundMP::ClassIdentifier(0, 46, nullptr);
const ZrClassIdentifier ZrIndexRefMP::ClassIdentifier(0, 47, nullptr);

namespace {

const int kBufferCorrupted = -2025;     // a value could not be read from the image
const int kCannotCompare = 2101;        // the type manager cannot compare the values
// The key length limit of a path that has no index entry. Key lengths are also cut at 255 when
// stored, so a key fits the 256-byte buffers on the stack below.
const uint32_t kMaxKey = 254;
const char kDefaultService[] = "";  // the name of the default service

// Prefers the base of the transaction, then the base of the class, and last a type manager shared
// by the whole process. The result is not null, so callers use it without a check.
ZrTypeMgr* TypesOf(ZrTransactionResource* resource, ZrMetaClass* cls) {
  ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
  if (base == nullptr && cls != nullptr) base = cls->GetBase();
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  static ZrTypeMgr fallback(5);
  return &fallback;
}

unsigned short CompareOperation(const ZrTypeMgr* types) { return types->GetVersion() < 5 ? 256 : 16; }

// The count in stored format 1.
void StoreCount(ZrTypeMgr* types, unsigned char* image, uint32_t count) {
  // ZrKeyImage::ReadCount takes these four bytes low byte first, so the stored format asked for
  // here and the decoding there have to stay in agreement.
  types->Store(kZrTypeDWord, image, &count, kZrFormatNative, 1);
}

// Nested: inside a transaction below the outermost one.
bool Nested(ZrTransactionResource* resource) { return resource != nullptr && resource->GetLevel() > 1; }

// The key "fulltext" of section "debug", read once per process.
bool FulltextTrace() {
  // The initialiser of the static runs once, also when threads race for it. A setting changed
  // later is not seen until the process starts again, and a missing configuration counts as off
  // for just as long.
  static const bool on = [] {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config == nullptr) return false;
    const char* debug[] = {"debug", nullptr};
    int32_t value = 0;
    return config->Get("fulltext", value, debug) == 0 && value != 0;
  }();
  return on;
}

// The reference as the type manager prints it.
ZrString RefText(const ZrRef& ref) {
  ZrString text;
  static ZrTypeMgr types(5);
  return types.PrintToZrString(kZrTypeRef, text, &ref, nullptr, 1);
}

// One key insert or delete of `path` in the index of the owning class's
// bucket, with the object's stored reference as data: the index is opened
// on demand through the bucket's index list and the call goes to its
// service. The thread's journal notes the change.
int ServiceCall(ZrIndexMP* path, ZrTransactionResource* resource, ZrLocalBucket* bucket, int16_t number, bool insert,
                ZrIndexDataStream* keys, const ZrSecRef& ref) {
  // OwningBucket answers null when any step of its search fails. The test here turns that into an
  // error code, so the callers can pass its result on unchecked.
  if (bucket == nullptr) return ERR_ZR_NO_INDEX;
  const int result =
      insert ? bucket->InsertIndex(resource, number, keys, ref) : bucket->DeleteIndex(resource, number, keys, ref);
  // Only a successful call is noted. Noting a failed insert would make TakeBack delete a key this
  // call did not report as added.
  if (result == 0) ZrIndexChanges::Note(path, bucket, number, insert, keys, ref);
  return result;
}

// Collects copies of the keys the differ finds on one side.
class KeyCollector : public ZrVContainer {
 public:
  // The width given to the base class comes back from GetElementSize and is the number of bytes
  // copied per key. Keys are binary, so they are copied by length and may contain zero bytes.
  explicit KeyCollector(uint32_t width) : ZrVContainer(width, 0) {}
  // Called by the differ for each key it reports for this side. The copy keeps the key usable
  // after the iterator has moved on; a negative status from GetKey ends the collecting and is
  // handed back.
  int InsertElement(const ZrVIterator* source, ZrVParameter*, uint16_t, ZrVParameter*) override {
    int status = 0;
    const void* key = source->GetKey(status, nullptr);
    if (status < 0) return status;
    if (key == nullptr) return ERR_ZR_INTERNAL;
    keys.emplace_back(static_cast<const char*>(key), GetElementSize());
    ++count_;
    return 0;
  }
  std::vector<std::string> keys;
};

}  // namespace

// ---- ZrKeyImage

int ZrKeyImage::Write(const void* bytes, uint32_t n) {
  // Appends at the current position, growing the file first when needed: at position 4, writing 8
  // bytes to a file of 10 grows it to 12. The position moves only after a complete write, so a
  // failed one leaves the next reader or writer where it was.
  if (file_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (n == 0) return 0;
  const int32_t end = static_cast<int32_t>(position_ + n);
  if (file_->GetSize() < end && file_->SizeSetDontShrink(end) != 0) return ERR_ZR_OUT_OF_MEMORY;
  if (file_->Put(static_cast<const unsigned char*>(bytes), static_cast<int32_t>(position_), static_cast<int32_t>(n)) !=
      static_cast<int32_t>(n))
    return ERR_ZR_OUT_OF_MEMORY;
  position_ += n;
  return 0;
}

// Looks at n bytes without moving the position; null means they are not all there. The sum is
// formed in 64 bits because a large offset would wrap in 32: 4294967290 + 10 would become 4 and
// pass the size test.
const unsigned char* ZrKeyImage::At(uint32_t at, uint32_t n) const {
  if (file_ == nullptr || static_cast<int64_t>(at) + n > file_->GetSize()) return nullptr;
  // A request for no bytes still needs a pointer that is not null, since callers take null as
  // failure. Containers without elements depend on this when their keys are read.
  static const unsigned char none = 0;
  if (n == 0) return &none;
  uint32_t want = n;
  // GetPtr reports through `want` how many bytes can be read at the pointer. Fewer than asked
  // counts as failure, so callers may use all n bytes in one piece.
  const unsigned char* bytes = file_->GetPtr(static_cast<int32_t>(at), &want);
  return bytes != nullptr && want >= n ? bytes : nullptr;
}

// Moves on only when all the bytes were there, so after a failure the position still marks the
// start of the value that could not be read.
const unsigned char* ZrKeyImage::Read(uint32_t n) {
  const unsigned char* bytes = At(position_, n);
  if (bytes != nullptr) position_ += n;
  return bytes;
}

int ZrKeyImage::ReadCount(uint32_t& count) {
  const unsigned char* bytes = Read(4);
  if (bytes == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  // Built byte by byte, so neither the byte order nor the alignment rules of the machine matter.
  // The bytes 05 01 00 00 give 5 + 256 = 261.
  count = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return 0;
}

// ---- ZrIndexChanges

struct ZrIndexChanges::Change {
  // Path and bucket are plain pointers that the journal does not own. Both must live until the
  // journal has been taken back or dropped, including an outer journal that inherits the entry.
  ZrIndexMP* path;
  ZrLocalBucket* bucket;
  int16_t number;
  bool insert;
  // A copy of the key bytes, because the stream they came from usually lives on the stack of the
  // call that made the change.
  std::string key;
  ZrSecRef ref;
};

namespace {
// The innermost open journal of this thread; null while none is open, and then changes are not
// noted at all.
thread_local ZrIndexChanges* noting = nullptr;
}  // namespace

// Journals nest like a stack: the new one becomes current and remembers the one before. They must
// therefore be destroyed on the same thread in the reverse order of their making.
ZrIndexChanges::ZrIndexChanges() : outer_(noting) { noting = this; }

// Changes that were not taken back become part of the outer journal, so that a later failure there
// can still undo them. They are appended at the end, which keeps the order of time that TakeBack
// walks in reverse.
ZrIndexChanges::~ZrIndexChanges() {
  noting = outer_;
  if (outer_ != nullptr && !takenBack_)
    outer_->changes_.insert(outer_->changes_.end(), changes_.begin(), changes_.end());
}

void ZrIndexChanges::Note(ZrIndexMP* path, ZrLocalBucket* bucket, int16_t number, bool insert,
                          ZrIndexDataStream* keys, const ZrSecRef& ref) {
  ZrIndexChanges* journal = noting;
  // While changes are being taken back, Restore runs through ServiceCall and arrives here again.
  // Returning early keeps the list from growing while TakeBack holds pointers into it.
  if (journal == nullptr || journal->takenBack_) return;
  void* data = nullptr;
  uint32_t length = 0;
  // A stream without data is noted with an empty key. This is the normal case for a full-text
  // delete, which names its document by the reference alone.
  if (keys == nullptr || keys->Get(data, length, 0) != 0 || data == nullptr) length = 0;
  journal->changes_.push_back(
      Change{path, bucket, number, insert, std::string(static_cast<const char*>(data), length), ref});
}

int ZrIndexChanges::TakeBack(ZrTransactionResource* resource, ZrPersClassBuffer* stored) {
  // The calls below are not noted again.
  takenBack_ = true;
  // An error does not stop the work: the remaining changes are still reversed, and the first error
  // is what the caller gets.
  int first = 0;
  auto answer = [&first](int result) {
    if (result != 0 && first == 0) first = result;
  };
  // Newest first, because later changes build on earlier ones. If an update deleted key 5 and then
  // inserted key 7, this deletes 7 and then inserts 5 again.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    // The journal cannot restore a full-text document by itself, since a delete was noted without
    // its text. These entries are left for the second part, which reads the text from the stored
    // image.
    if (change->path != nullptr && change->path->cast2ZrIndexFulltextMP() != nullptr) continue;
    ZrSimpleIndexDataStream keys(0, &change->key[0], static_cast<uint32_t>(change->key.size()));
    answer(change->insert ? change->bucket->DeleteIndex(resource, change->number, &keys, change->ref)
                          : change->bucket->InsertIndex(resource, change->number, &keys, change->ref));
  }
  // A full-text index's document once, through the path of its first
  // change: a store that changed the class version deleted it through a
  // path of the stored image's class, whose layout `stored` has.
  std::vector<const Change*> documents;
  for (const Change& change : changes_) {
    if (change.path == nullptr || change.path->cast2ZrIndexFulltextMP() == nullptr) continue;
    // One document is one index of one bucket, even if several paths or several changes touched
    // it. An index that saw a delete and an insert is therefore rebuilt once and not twice.
    const bool seen = std::any_of(documents.begin(), documents.end(), [&](const Change* document) {
      return document->bucket == change.bucket && document->number == change.number;
    });
    if (!seen) documents.push_back(&change);
  }
  for (const Change* document : documents) {
    // The old text exists only in the stored image. Without one the loop ends and the full-text
    // documents stay as the last change left them.
    if (stored == nullptr) break;
    // Repeated for each document, so that none depends on where reading the one before left the
    // buffer.
    stored->SetHeaderSize();
    answer(document->path->cast2ZrIndexFulltextMP()->Restore(resource, stored, document->ref));
  }
  changes_.clear();
  return first;
}

// ---- ZrIndexMP

ZrIndexMP::ZrIndexMP(ZrMetaClass* desc, ZrIndexMP* parent, unsigned long accessPath)
    : class_(desc), owner_(desc), parent_(parent), accessPath_(accessPath) {}
ZrIndexMP::~ZrIndexMP() = default;
const ZrClassIdentifier& ZrIndexMP::GetClassIdentifier() const { return ClassIdentifier; }
ZrMember* ZrIndexMP::GetMember() { return member_; }
void* ZrIndexMP::GetIndexForResource(ZrTransactionResource*) { return nullptr; }
int ZrIndexMP::AddSubPath(ZrIndexMP*) { return ERR_ZR_NOT_IMPLEMENTED; }

// Defaults for kinds of path that lack an operation. They fail with an error code, so a caller
// that reaches the wrong kind finds out instead of taking missing work for success.
int ZrIndexMP::Link(ZrMetaClass*, ZrMember*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::SetKeyLength(uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }
char ZrIndexMP::GetTypeId() { return kNoBasicType; }
int ZrIndexMP::GetName(ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::Prepare(ZrBase*, ZrLocalBucket*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::GetKeyValue(ZrTransactionResource*, int16_t, uint32_t&, unsigned char*&, ZrBuffer*, ZrKeyImage*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrIndexMP::WriteKeyImage(ZrTransactionResource*, ZrBuffer*, ZrKeyImage&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::Insert(ZrTransactionResource*, ZrBuffer*, ZrKeyImage&, const ZrSecRef&, unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrIndexMP::Update(ZrTransactionResource*, ZrBuffer*, ZrKeyImage&, ZrKeyImage&, const ZrSecRef&, ZrObject*,
                      unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrIndexMP::Delete(ZrTransactionResource*, ZrKeyImage&, const ZrSecRef&, unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrIndexMP::BuildKeyStream(ZrObject*, ZrIndexDataStream*&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::BuildKeyStream(ZrBuffer*, ZrIndexDataStream*&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexMP::InsertStream(ZrTransactionResource*, ZrIndexDataStream*, const ZrSecRef&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrIndexMP::DeleteStream(ZrTransactionResource*, const ZrSecRef&) { return ERR_ZR_NOT_IMPLEMENTED; }
// The default ignores the stream and deletes by the reference alone. ZrIndexMemberMP replaces it
// with a delete by key and reference and refuses a null stream.
int ZrIndexMP::RemoveStream(ZrTransactionResource* resource, ZrIndexDataStream*, const ZrSecRef& ref) {
  return DeleteStream(resource, ref);
}
int ZrIndexMP::UpdateArray(ZrTransactionResource*, ZrKeyImage&, ZrKeyImage&, const ZrSecRef&, ZrObject*,
                           unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

// The answer comes from the outermost path, and from owner_ and not class_. Link moves class_ to
// another class but leaves owner_ alone, so the bucket stays the one the index belongs to.
ZrMetaClass* ZrIndexMP::GetOwningClass() {
  ZrIndexMP* outer = this;
  while (outer->parent_ != nullptr) outer = outer->parent_;
  return outer->owner_;
}

// Takes ownership of the path and deletes the one held before.
void ZrIndexMP::SetMemberPath(ZrMemberPath* path) { memberPath_.reset(path); }

// True only for the same members in the same order, compared by address and not by name. A path
// without elements matches nothing, not even another empty one.
unsigned short ZrIndexMP::IsOverMembers(const ZrMemberPath& path) const {
  if (!memberPath_) return 0;
  ZrMemberPath& own = *memberPath_;
  ZrMemberPath& other = const_cast<ZrMemberPath&>(path);
  const unsigned long count = own.GetNumElements();
  if (count == 0 || count != other.GetNumElements()) return 0;
  for (unsigned long i = 0; i < count; ++i)
    if (own.GetElement(i) != other.GetElement(i)) return 0;
  return 1;
}

// A path taken over from a base is bound to the derived class on its first
// use; the binding rewrites the shared path, so two first stores of one
// class in two threads bind one after the other.
int ZrIndexMP::BindTo(ZrMetaClass* desc) {
  if (desc == nullptr) return 0;
  // One lock for the paths of all classes. It is not recursive, so no Link may come back into
  // BindTo.
  static std::mutex binding;
  std::lock_guard<std::mutex> hold(binding);
  // Tested only under the lock: the second of two threads waits, finds the class already bound and
  // leaves without linking again.
  if (desc == class_) return 0;
  return Link(desc, nullptr);
}

ZrIdxEntry* ZrIndexMP::GetOuterIdxEntry() {
  ZrIndexMP* outer = this;
  while (outer->parent_ != nullptr) outer = outer->parent_;
  return outer->entry_;
}

// The form goes to Translate when a key is written or searched and to Cmp when two keys are
// compared. All of them must use the same one, or equal values would not be found as equal.
unsigned char ZrIndexMP::KeyForm() const {
  return entry_ != nullptr && entry_->UseCodeset() != 0 ? ZR_KEY_FORM_CODESET : ZR_KEY_FORM_PLAIN;
}

// Finds the bucket by way of the base, its admin and the class id of the owning class. Each
// missing link gives null, which callers report as ERR_ZR_NO_INDEX.
ZrLocalBucket* ZrIndexMP::OwningBucket(ZrTransactionResource* resource) {
  ZrMetaClass* owner = GetOwningClass();
  ZrBase* base = resource != nullptr ? resource->GetBase() : nullptr;
  if (base == nullptr && owner != nullptr) base = owner->GetBase();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr || owner == nullptr) return nullptr;
  ZrBucket* bucket = nullptr;
  if (admin->GetBucket(owner->GetDatabaseClassId(), bucket) != 0) return nullptr;
  return LocalBucketOf(bucket);
}

int ZrIndexMP::InsertKey(ZrTransactionResource* resource, const unsigned char* key, uint32_t length,
                         const ZrSecRef& ref) {
  return InsertKeyInto(resource, OwningBucket(resource), key, length, ref);
}

// Takes the bucket from the caller, so that a container with many keys looks it up once and not
// for every key.
int ZrIndexMP::InsertKeyInto(ZrTransactionResource* resource, ZrLocalBucket* bucket, const unsigned char* key,
                             uint32_t length, const ZrSecRef& ref) {
  ZrSimpleIndexDataStream keys(0, const_cast<unsigned char*>(key), length);
  return ServiceCall(this, resource, bucket, logicalNumber_, true, &keys, ref);
}

int ZrIndexMP::DeleteKey(ZrTransactionResource* resource, const unsigned char* key, uint32_t length,
                         const ZrSecRef& ref) {
  ZrSimpleIndexDataStream keys(0, const_cast<unsigned char*>(key), length);
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, false, &keys, ref);
}

// Steps of Prepare shared by every kind: a component takes its compound's
// number; the index is opened, and created when it does not exist.
static int PrepareIndex(ZrIndexMP* path, ZrBase* base, ZrLocalBucket* bucket) {
  // A path with a parent has no index of its own. It copies the parent's number, which must be set
  // by then, and opens nothing.
  if (ZrIndexMP* parent = path->GetParent()) {
    path->SetLogicalIndexNumber(parent->GetLogicalIndexNumber());
    return 0;
  }
  if (path->GetOwningClass() == nullptr) return ERR_ZR_NO_CLASS;
  int16_t number = path->GetLogicalIndexNumber();
  if (number < 0) return ERR_ZR_NO_INDEX;
  if (bucket == nullptr) {
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    ZrBucket* found = nullptr;
    if (admin != nullptr) admin->GetBucket(path->GetOwningClass()->GetDatabaseClassId(), found);
    // Only a local bucket can open a member index. If the lookup finds no bucket, or one of
    // another kind, the cast gives null and the call ends with ERR_ZR_NO_INDEX.
    bucket = dynamic_cast<ZrLocalBucket*>(found);
    if (bucket == nullptr) return ERR_ZR_NO_INDEX;
  }
  // Makes repeated calls cheap: once the index is open there is nothing left to do.
  if (bucket->IsIndexOpened(number) != 0) return 0;
  ZrIdxEntry* entry = path->GetIdxEntry();
  ZrIdxEntry* outer = path->GetOuterIdxEntry();
  ZrString name = entry != nullptr ? entry->GetIndexName() : ZrString("");
  ZrString service = outer != nullptr ? outer->GetServiceName() : ZrString(kDefaultService);
  // The first try only opens. The second, which may create, runs solely for ERR_ZR_NO_INDEX, so
  // another failure does not lead to a new index over an existing one.
  int result = bucket->OpenMemberIndex(name, service, path, number, 0);
  if (result == ERR_ZR_NO_INDEX) result = bucket->OpenMemberIndex(name, service, path, number, 1);
  return result;
}

// Owns the copy from the moment it is called: null from a failed allocation passes through, and a
// failure here deletes the copy and returns null. Clone methods can therefore hand over the result
// of new directly.
ZrIndexMP* ZrIndexMP::CopyInto(ZrIndexMP* copy) const {
  if (copy == nullptr) return nullptr;
  // The constructor set the owner to the class the path is bound to now. After a rebinding that is
  // not the class that owns the index, so the owner is copied separately.
  copy->owner_ = owner_;
  copy->classHandle_ = classHandle_;
  copy->entry_ = entry_;
  copy->logicalNumber_ = logicalNumber_;
  copy->member_ = member_;
  copy->flags_ = flags_;
  copy->orderFlags_ = orderFlags_;
  copy->keyLength_ = keyLength_;
  copy->maintenance_ = maintenance_;
  copy->extractor_ = extractor_;
  copy->parameters_ = parameters_;
  if (memberPath_) {
    // The member path is duplicated because each path deletes its own. Entry, member, extractor
    // and parameters are copied as pointers and must outlive both paths.
    copy->memberPath_.reset(new (std::nothrow) ZrMemberPath(*memberPath_));
    if (!copy->memberPath_) {
      delete copy;
      return nullptr;
    }
  }
  if (ZrIndexMemberMP* member = copy->cast2ZrIndexMemberMP()) {
    const ZrIndexMemberMP* self = const_cast<ZrIndexMP*>(this)->cast2ZrIndexMemberMP();
    if (self != nullptr) member->CopyMemberFields(*self);
  }
  return copy;
}

ZrIndexMP* ZrIndexTypeMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexTypeMP(class_, parent, accessPath_));
}

ZrIndexMP* ZrIndexRefMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexRefMP(class_, parent, accessPath_));
}

ZrIndexMP* ZrIndexFulltextMP::Clone(ZrIndexMP* parent) {
  return CopyInto(new (std::nothrow) ZrIndexFulltextMP(class_, parent, accessPath_));
}

const ZrClassIdentifier& ZrIndexTypeMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexRefMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexClassMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexFulltextMP::GetClassIdentifier() const { return ClassIdentifier; }

// ---- ZrIndexMemberMP

void ZrIndexMemberMP::CopyMemberFields(const ZrIndexMemberMP& other) {
  fixedKeyLength_ = other.fixedKeyLength_;
  memberFlags_ = other.memberFlags_;
}

// Decides the layout in the key image: a container's keys follow a count of four bytes, a plain
// member's single key stands alone. Writing, reading and deleting all ask here, so they must get
// the same answer for the same image.
bool ZrIndexMemberMP::IsContainerMember() {
  if ((memberFlags_ & kContainer) != 0) return true;
  return member_ != nullptr &&
         (member_->Cast2ZrContainerMember() != nullptr || member_->Cast2ZrPersContainerMember() != nullptr);
}

// The fixed width counts only while it fits the key. A fixed value of 400 bytes with a limit of
// 254 has keyLength_ 254, and that is the width returned.
uint32_t ZrIndexMemberMP::ElementWidth() const {
  return fixedKeyLength_ != 0 && fixedKeyLength_ <= keyLength_ ? fixedKeyLength_ : keyLength_;
}

// Every key of every store searches: the published parameters are read
// without a call each, the set serves while they are not.
ZrMemberParam* ZrIndexMemberMP::FindParam() {
  if (class_ == nullptr || member_ == nullptr) return nullptr;
  uint32_t count = 0;
  ZrMemberParam* const* gathered = class_->GatheredParams(count);
  if (gathered == nullptr) count = class_->GetNumMemberParam();
  for (uint32_t i = 0; i < count; ++i) {
    ZrMemberParam* param = class_->ParamAt(gathered, i);
    if (param == nullptr) break;
    if (param->GetMember() != member_) continue;
    // The first parameter of the member decides. If it is marked as not stored, static or
    // transient, the class image holds no value for it, and null sends the callers to the default
    // value.
    const bool stored = (param->GetFlags() & ZR_PARAM_NOT_STORED) == 0 &&
                        member_->GetStorageClass() != ZR_STORAGE_STATIC && (param->GetModifier() & ZR_MOD_TRANSIENT) == 0;
    return stored ? param : nullptr;
  }
  return nullptr;
}

// The view lives in the caller's frame: every key of every store opens one.
int ZrIndexMemberMP::OpenMember(ZrBuffer* buffer, std::optional<ZrClassBuffer>& view) {
  // Success with an empty view is a normal result: there is no buffer, or the image does not store
  // the member. Callers must test the view and then work with the default value or with no
  // elements.
  view.reset();
  ZrMemberParam* param = buffer != nullptr ? FindParam() : nullptr;
  if (param == nullptr) return 0;
  view.emplace(buffer, class_->GetVariableCount(), class_->GetFixedTotal(), 1);
  const int positioned = view->ReadMemberStart(param->GetPosition());
  // Callers treat any result but zero as a failure, so a positive answer from ReadMemberStart must
  // not get through.
  return positioned < 0 ? positioned : 0;
}

int ZrIndexMemberMP::Link(ZrMetaClass* desc, ZrMember* member) {
  if (desc != nullptr) {
    class_ = desc;
    SetClassHandle(desc);
  }
  // Null keeps the member already set. BindTo and compound paths link that way when only the class
  // changes.
  if (member != nullptr) member_ = member;
  if ((memberFlags_ & kByName) != 0) {
    // The member (or the member path's first step) only carries the name.
    ZrMember* named = member_ != nullptr ? member_ : (memberPath_ ? memberPath_->GetElement(0) : nullptr);
    if (named == nullptr || class_ == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
    ZrMetaType* foundIn = nullptr;
    long position = 0;
    ZrMember* found = FindMember(named->GetName(), class_, nullptr, foundIn, position);
    if (found == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
    member_ = found;
    // The mark is cleared, so the search by name happens once. Later calls keep the member found
    // here and only look up its position again.
    memberFlags_ = static_cast<uint16_t>((memberFlags_ & ~kByName) | kFoundByName);
    class_->SetClassAttributes(static_cast<uint16_t>(class_->GetClassAttributes() | kClassMembersByName));
  }
  if (member_ == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  if (IsContainerMember()) memberFlags_ |= kContainer;
  // The position belongs to one class layout and is fetched anew for each class. A member that is
  // not stored has no parameter here and leaves the old value in place.
  if (ZrMemberParam* param = FindParam()) accessPath_ = param->GetPosition();
  return 0;
}

int ZrIndexMemberMP::SetKeyLength(uint32_t length) {
  // A repeated call with the length already set costs nothing. Zero asks for a derived length and
  // is worked out each time.
  if (length == keyLength_ && length != 0) return 0;
  ZrTypeMgr* types = TypesOf(nullptr, class_);
  const char type = GetTypeId();
  const uint32_t maximum = entry_ != nullptr ? entry_->GetMaxKeyLength() : kMaxKey;
  uint32_t key = length;
  if (ZrTypeMgr::IsValidType(type) != 0 && type != kNoBasicType && types->IsFixed(type) != 0) {
    // For a type of fixed size the requested length counts array items, not bytes. A 4-byte type
    // in an array of 3 gives 12 bytes for length 0, and for length 2 it gives min(3, 2) * 4 = 8. A
    // container makes one key per element, so there it is one item.
    uint32_t items = member_ != nullptr && !IsContainerMember() ? std::max<uint32_t>(1, member_->GetNumArrItems()) : 1;
    const uint32_t one = types->DiskLenGet(type, nullptr, kZrFormatNative, 1, kZrFormatInMemory);
    if (length != 0) items = std::min(items, length);
    key = one * items;
    fixedKeyLength_ = key;
  }
  // Types of varying length have no natural width: without a requested length they get the
  // maximum. Longer requests are cut to it as well.
  if (key == 0 || key > maximum) key = maximum;
  keyLength_ = static_cast<uint8_t>(std::min<uint32_t>(key, 255));
  return 0;
}

int ZrIndexMemberMP::GetName(ZrString& name) {
  if (member_ == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  name = member_->GetName();
  return 0;
}

int ZrIndexMemberMP::Prepare(ZrBase* base, ZrLocalBucket* bucket) { return PrepareIndex(this, base, bucket); }

int ZrIndexMemberMP::TranslateKey(ZrTypeMgr* types, char type, uint32_t items, const void* stored,
                                  uint32_t storedLength, unsigned char* key) {
  // The whole width is cleared first, so a short value is followed by zeros. SameKey compares all
  // the bytes, and leftovers from the key before would make equal values look different.
  std::memset(key, 0, keyLength_);
  uint32_t written = 0;
  if (stored != nullptr) {
    written = types->Translate(type, key, KeyForm(), keyLength_, stored, kZrFormatNative, storedLength, items);
  } else {
    // With nothing stored the key is made from the type's default value. That value is in memory
    // format, not in stored format, so the source format and length differ from the branch above.
    // It must be released through the same type manager.
    void* value = types->DefaultValue(type, items, 0);
    if (value == nullptr) return ERR_ZR_SET_RAM_LIMIT;
    written = types->Translate(type, key, KeyForm(), keyLength_, value, kZrFormatInMemory,
                               types->MemLenGet(type, items), items);
    types->Delete(type, value, items);
  }
  return written == 0 ? ERR_ZR_SET_RAM_LIMIT : 0;
}

// Appends the search key for the given values to `key`, byte for byte as the index stores it. An
// error leaves in `key` what was already appended, so the vector is of use only after a zero
// result.
int ZrIndexMP::SearchKey(ZrTypeMgr* types, const ZrSrchSpec* values, short count, std::vector<unsigned char>& key) {
  if (values == nullptr || count < 1) return ERR_ZR_INVALID_PARAMETER;
  if (ZrIndexCompoundMP* compound = cast2ZrIndexCompoundMP()) {
    ZrIndexMP* component = nullptr;
    // Value n belongs to component n. Fewer values than components give a leading part of the key:
    // two values for components of 4, 8 and 4 bytes give 12 bytes. More values than components are
    // an error.
    for (long n = 0; n < count; ++n) {
      if (compound->GetComponent(component, n, ZrSTART) != 0 || component == nullptr) return ERR_ZR_INVALID_PARAMETER;
      if (int result = component->SearchKey(types, &values[n], 1, key)) return result;
    }
    return 0;
  }
  ZrIndexMemberMP* member = cast2ZrIndexMemberMP();
  if (member == nullptr || member->cast2ZrIndexClassMP() != nullptr || member->cast2ZrIndexFulltextMP() != nullptr)
    return ERR_ZR_NOT_IMPLEMENTED;
  const char type = member->GetTypeId();
  const ZrSrchSpec& value = values[0];
  // The type 0xFF stands for a value without a stated type, which is then read as the type of the
  // path. Any other type must match exactly, as nothing is converted.
  if (value.value == nullptr || (value.type != static_cast<char>(0xFF) && value.type != type))
    return ERR_ZR_INVALID_PARAMETER;
  if (keyLength_ == 0) member->SetKeyLength(0);
  // The stored key: zeros behind the value, as the index writes it.
  const uint32_t items = value.count > 0 ? value.count : 1;
  const size_t at = key.size();
  // Resizing may move the vector, so the address for Translate is taken only afterwards. The new
  // bytes are zero, the same padding that TranslateKey gives a stored key.
  key.resize(at + keyLength_, 0);
  const uint32_t written = types->Translate(type, key.data() + at, KeyForm(), keyLength_, value.value,
                                            kZrFormatInMemory, types->MemLenGet(type, items), items);
  return written == 0 ? ERR_ZR_INVALID_PARAMETER : 0;
}

// A plain array goes into one key with all its items, while a container gives one key per element.
// A count of zero from the member is taken as one.
uint32_t ZrIndexMemberMP::KeyItems(bool container) const {
  return container || member_ == nullptr ? 1 : std::max<uint32_t>(1, member_->GetNumArrItems());
}

int ZrIndexMemberMP::NextKey(ZrTypeMgr* types, ZrBuffer* view, unsigned char* key) {
  return NextKey(types, GetTypeId(), KeyItems(IsContainerMember()), view, key);
}

// Takes the value at the view's current place, so calls in a row walk through a container. The
// caller finds type and item count beforehand, as they are the same for every key.
int ZrIndexMemberMP::NextKey(ZrTypeMgr* types, char type, uint32_t items, ZrBuffer* view, unsigned char* key) {
  if (view == nullptr) return TranslateKey(types, type, items, nullptr, 0, key);
  void* stored = nullptr;
  const uint32_t length = view->GetPtr(type, static_cast<int>(items), stored);
  if (length == 0 || stored == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  return TranslateKey(types, type, items, stored, length, key);
}

// Writes the keys to the image and, when `ref` is given, also into the index. A null `ref` makes
// this the image-only form that WriteKeyImage and Update use.
int ZrIndexMemberMP::InsertKeys(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image,
                                const ZrSecRef* ref, ZrLocalBucket* bucket) {
  if (keyLength_ == 0) SetKeyLength(0);
  ZrTypeMgr* types = TypesOf(resource, class_);
  std::optional<ZrClassBuffer> view;
  if (int result = OpenMember(buffer, view)) return result;
  uint32_t count = 1;
  const bool container = IsContainerMember();
  if (container) {
    // A container that is not stored counts as empty and writes just its count. A plain member
    // that is not stored still writes one key, made from the default value.
    count = 0;
    if (view && view->Get(&count, kZrTypeDWord, 1) == 0) return kBufferCorrupted;
    unsigned char counted[4];
    // The count goes in front because readers have only the image to tell them how many keys
    // follow. Three keys of 8 bytes take 4 + 24 = 28 bytes.
    StoreCount(types, counted, count);
    if (int result = image.Write(counted, 4)) return result;
  }
  unsigned char key[256];
  // The owning bucket, the key type and the values of a key are found once
  // for all the keys.
  if (ref != nullptr && bucket == nullptr && count != 0) bucket = OwningBucket(resource);
  const char type = GetTypeId();
  const uint32_t items = KeyItems(container);
  for (uint32_t i = 0; i < count; ++i) {
    if (int result = NextKey(types, type, items, view ? &*view : nullptr, key)) return result;
    if (int result = image.Write(key, keyLength_)) return result;
    if (ref != nullptr) {
      // Stopping here leaves the earlier keys in the index. They have been noted one by one, so an
      // open journal can take them back.
      if (int result = InsertKeyInto(resource, bucket, key, keyLength_, *ref)) return result;
    }
  }
  return 0;
}

int ZrIndexMemberMP::WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) {
  return InsertKeys(resource, buffer, image, nullptr);
}

int ZrIndexMemberMP::Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image,
                            const ZrSecRef& ref, unsigned short imageOnly) {
  ZrLocalBucket* bucket = imageOnly == 0 ? OwningBucket(resource) : nullptr;
  // Checked before anything is written, so without a bucket the key image stays untouched.
  if (imageOnly == 0 && bucket == nullptr) return ERR_ZR_NO_INDEX;
  return InsertKeys(resource, buffer, image, imageOnly != 0 ? nullptr : &ref, bucket);
}

// Whether two keys of the path are the same: equal bytes are; otherwise
// the type manager decides, and keys it cannot compare count as changed.
static bool SameKey(ZrIndexMemberMP* path, ZrTypeMgr* types, const unsigned char* left, const unsigned char* right,
                    uint32_t length, unsigned char form) {
  // Equal bytes settle the usual case without the type manager. Different bytes can still stand
  // for equal values, so that answer is left to Cmp.
  if (std::memcmp(left, right, length) == 0) return true;
  int code = 0;
  const int32_t result =
      types->Cmp(path->GetTypeId(), length, left, length, right, CompareOperation(types), 1, form, code);
  if (code == kCannotCompare) return false;
  return result == 0 && code == 0;
}

int ZrIndexMemberMP::Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage,
                            ZrKeyImage& newImage, const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  const uint32_t at = newImage.Position();
  // The new image is written in full before the comparison, also when the key turns out unchanged.
  // It must be complete for the next path and for the next update, which reads it as the old
  // image.
  if (int result = InsertKeys(resource, buffer, newImage, nullptr)) return result;
  if (IsContainerMember()) {
    // A second reader over the same file. newImage itself stays behind the keys just written,
    // where the next path goes on writing.
    ZrKeyImage fresh(newImage.File());
    fresh.Seek(at);
    return UpdateArray(resource, oldImage, fresh, ref, object, compareOnly);
  }
  const unsigned char* old = oldImage.Read(keyLength_);
  const unsigned char* key = newImage.At(at, keyLength_);
  if (old == nullptr || key == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  if (SameKey(this, TypesOf(resource, class_), old, key, keyLength_, KeyForm())) return 0;
  // A positive result tells a compound or class path that something changed while the index was
  // left alone. Errors are told apart from it by their sign.
  if (compareOnly != 0) return ZR_INDEX_KEY_CHANGED;
  // The old key is taken from the image because the object already holds the new value. If the
  // insert then fails, the delete has been done and is in the journal, where there is one.
  if (int result = DeleteKey(resource, old, keyLength_, ref)) return result;
  if (int result = InsertKey(resource, key, keyLength_, ref)) return result;
  if (object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  return 0;
}

int ZrIndexMemberMP::UpdateArray(ZrTransactionResource* resource, ZrKeyImage& oldImage, ZrKeyImage& newImage,
                                 const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  uint32_t oldCount = 0, newCount = 0;
  if (oldImage.ReadCount(oldCount) != 0 || newImage.ReadCount(newCount) != 0) return ERR_ZR_SET_RAM_LIMIT;
  const uint32_t width = keyLength_;
  // Kept before Read moves the positions, because the containers below have to start at the first
  // key, behind the count.
  const uint32_t oldStart = oldImage.Position(), newStart = newImage.Position();
  const unsigned char* oldKeys = oldImage.Read(oldCount * width);
  const unsigned char* newKeys = newImage.Read(newCount * width);
  if (oldKeys == nullptr || newKeys == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  // The same keys in the same order need no differ. Two empty containers are caught before memcmp
  // and count as unchanged.
  if (oldCount == newCount && (oldCount == 0 || std::memcmp(oldKeys, newKeys, oldCount * width) == 0)) return 0;
  // The two key sequences as read-only containers over the images.
  uint32_t want = oldCount * width;
  if (oldCount != 0) oldImage.File()->Seek(static_cast<int32_t>(oldStart), 0, &want);
  // The differ wants containers, so both stretches of the files are wrapped as such and no key is
  // copied for it. The Seek before each wrapper has to come first, as it sets the place where the
  // keys begin.
  ZrMemFileContainer before(oldImage.File(), width, oldCount);
  want = newCount * width;
  if (newCount != 0) newImage.File()->Seek(static_cast<int32_t>(newStart), 0, &want);
  ZrMemFileContainer after(newImage.File(), width, newCount);
  ZrMemFileIterator walkBefore(&before), walkAfter(&after);
  const uint32_t codeSet = KeyForm() == ZR_KEY_FORM_CODESET ? 0x40 : 0x20;
  ZrVContainerHashDiffer differ(TypesOf(resource, class_), GetTypeId(), 1, codeSet);
  differ.List().SetKeyWidth(width);
  KeyCollector onlyOld(width), onlyNew(width);
  const int differs = differ.Diff(&walkBefore, &walkAfter, &onlyOld, &onlyNew, 0.1);
  // A negative result is an error. A compare-only caller gets the differ's own answer, so it has
  // to test the sign and not compare with ZR_INDEX_KEY_CHANGED.
  if (differs < 0 || compareOnly != 0) return differs;
  // Only the differences reach the index. With old keys 3, 5, 7 and new keys 5, 7, 9 this deletes
  // 3 and the next loop inserts 9.
  for (const std::string& key : onlyOld.keys) {
    if (int result = DeleteKey(resource, reinterpret_cast<const unsigned char*>(key.data()), width, ref)) return result;
    if (object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  }
  for (const std::string& key : onlyNew.keys) {
    if (int result = InsertKey(resource, reinterpret_cast<const unsigned char*>(key.data()), width, ref)) return result;
    if (object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  }
  return 0;
}

// Takes the keys from the old image, as they were inserted, and not from the object. With
// imageOnly the keys are read but not deleted, which lets a compound move past this component.
int ZrIndexMemberMP::Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
                            unsigned short imageOnly) {
  uint32_t count = 1;
  if (IsContainerMember() && oldImage.ReadCount(count) != 0) return ERR_ZR_SET_RAM_LIMIT;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* key = oldImage.Read(keyLength_);
    if (key == nullptr) return ERR_ZR_SET_RAM_LIMIT;
    if (imageOnly == 0) {
      if (int result = DeleteKey(resource, key, keyLength_, ref)) return result;
    }
  }
  return 0;
}

int ZrIndexMemberMP::GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining,
                                 unsigned char*& output, ZrBuffer* buffer, ZrKeyImage* image) {
  if (buffer == nullptr && image == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrTypeMgr* types = TypesOf(resource, class_);
  // Only the path with the requested number puts out a key. The others still read their part of
  // the image, so that the next path finds its own bytes.
  const bool copy = indexNumber == logicalNumber_;
  unsigned char key[256];
  if (buffer != nullptr) {
    std::optional<ZrClassBuffer> view;
    if (int result = OpenMember(buffer, view)) return result;
    if (IsContainerMember()) {
      uint32_t count = 0;
      if (view && view->Get(&count, kZrTypeDWord, 1) == 0) return kBufferCorrupted;
      if (count == 0) view.reset();  // an empty container gives the default value's key
    }
    if (int result = NextKey(types, view ? &*view : nullptr, key)) return result;
  } else {
    uint32_t count = 1;
    if (IsContainerMember() && image->ReadCount(count) != 0) return ERR_ZR_SET_RAM_LIMIT;
    // Reads all keys of a container at once, which moves past the whole of it, although only the
    // first is used. For a count of zero this reads no bytes and still succeeds, and the default
    // value's key is made below.
    const unsigned char* stored = image->Read(keyLength_ * count);
    if (stored == nullptr) return ERR_ZR_SET_RAM_LIMIT;
    if (count == 0) {
      if (int result = NextKey(types, nullptr, key)) return result;
    } else {
      std::memcpy(key, stored, keyLength_);
    }
  }
  if (!copy) return 0;
  // Tested before the copy. Output and remaining then move together, so the components of a
  // compound write one behind the other: 256 bytes left and a key of 8 leave 248.
  if (remaining < keyLength_) return ERR_ZR_SET_RAM_LIMIT;
  std::memcpy(output, key, keyLength_);
  output += keyLength_;
  remaining -= keyLength_;
  return 0;
}

int ZrIndexMemberMP::BuildKeyStream(ZrBuffer* buffer, ZrIndexDataStream*& stream, const ZrParameterSet*) {
  stream = nullptr;
  if (buffer == nullptr) return ERR_ZR_INTERNAL;
  // A container's keys are many; its index is kept by the store alone.
  if (IsContainerMember()) return ERR_ZR_NOT_IMPLEMENTED;
  unsigned char key[256];
  uint32_t remaining = sizeof key;
  unsigned char* output = key;
  // Asks with the path's own number, so the key is really copied. The advance of `output` then
  // gives its length.
  if (int result = GetKeyValue(nullptr, logicalNumber_, remaining, output, buffer, nullptr)) return result;
  auto* made = new (std::nothrow) ZrSimpleIndexDataStream(1);
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  if (int result = made->Append(key, static_cast<uint32_t>(output - key))) {
    delete made;
    // The caller treats any result but zero as failure, and a positive one from Append would not
    // read as an error code. On every failure `stream` stays null; on success it belongs to the
    // caller.
    return result < 0 ? result : ERR_ZR_OUT_OF_MEMORY;
  }
  stream = made;
  return 0;
}

int ZrIndexMemberMP::InsertStream(ZrTransactionResource* resource, ZrIndexDataStream* stream, const ZrSecRef& ref) {
  if (stream == nullptr) return ERR_ZR_INTERNAL;
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, true, stream, ref);
}

int ZrIndexMemberMP::RemoveStream(ZrTransactionResource* resource, ZrIndexDataStream* key, const ZrSecRef& ref) {
  if (key == nullptr) return ERR_ZR_INTERNAL;
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, false, key, ref);
}

// ---- ZrIndexTypeMP, ZrIndexRefMP

char ZrIndexTypeMP::GetTypeId() {
  if (member_ == nullptr) return kNoBasicType;
  if (ZrTypeMember* typed = member_->Cast2ZrTypeMember()) return typed->GetTypeId();
  // For a set the type is that of its elements, since each element gets its own key. Other
  // containers have no basic type, and SetKeyLength then derives no fixed width.
  if (ZrContainerMember* container = member_->Cast2ZrContainerMember()) {
    ZrMetaContainer* desc = container->GetDesc();
    if (ZrMetaTypeSet* set = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr) return set->GetTypeId();
  }
  return kNoBasicType;
}

char ZrIndexRefMP::GetTypeId() { return kZrTypeRef; }

// ---- ZrIndexCompoundMP

ZrIndexCompoundMP::ZrIndexCompoundMP(ZrMetaClass* desc, ZrIndexMP* parent) : ZrIndexMP(desc, parent, 0) {}
ZrIndexCompoundMP::~ZrIndexCompoundMP() = default;  // the component set deletes its paths
const ZrClassIdentifier& ZrIndexCompoundMP::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIndexCompoundMP::AddSubPath(ZrIndexMP* path) { return components_.Append(path); }

ZrIndexMP* ZrIndexCompoundMP::Clone(ZrIndexMP* parent) {
  auto* copy = static_cast<ZrIndexCompoundMP*>(CopyInto(new (std::nothrow) ZrIndexCompoundMP(class_, parent)));
  if (copy == nullptr) return nullptr;
  ZrIndexMP* component = nullptr;
  for (long i = 0; GetComponent(component, i, ZrSTART) == 0 && component != nullptr; ++i) {
    ZrIndexMP* part = component->Clone(copy);
    if (part == nullptr || copy->components_.Append(part) != 0) {
      // A part that could not be appended does not yet belong to the set and is deleted here; for
      // a failed clone this deletes null. Deleting the copy frees the parts appended before.
      delete part;
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

// Walks the components by position until one is missing. The variable is declared outside the
// loop, in the enclosing scope, so the macro can be used once per scope and not as the body of an
// if without braces.
#define ZR_EACH_COMPONENT(component) \
  ZrIndexMP* component = nullptr;    \
  for (long n_ = 0; GetComponent(component, n_, ZrSTART) == 0 && component != nullptr; ++n_)

namespace {

// Every component reads the same class image: the buffer goes back to
// where the compound found it before each one.
class ImageStart {
 public:
  explicit ImageStart(ZrBuffer* buffer) : buffer_(buffer), at_(buffer != nullptr ? buffer->GetPosition() : 0) {}
  ZrBuffer* operator()() const {
    // The remembered position is reduced by the base offset before SetPos gets it: 120 remembered
    // with a base offset of 100 calls SetPos with 20. Without a buffer nothing moves and the
    // components receive null.
    if (buffer_ != nullptr) buffer_->SetPos(at_ - static_cast<uint32_t>(buffer_->GetBaseOffset()));
    return buffer_;
  }

 private:
  ZrBuffer* buffer_;
  uint32_t at_;
};

}  // namespace

int ZrIndexCompoundMP::Link(ZrMetaClass* desc, ZrMember*) {
  if (desc != nullptr) {
    class_ = desc;
    SetClassHandle(desc);
  }
  ZR_EACH_COMPONENT(component) {
    // Each component looks up its own member again in the new class. The first failure ends the
    // loop and leaves the components before it bound to the new class.
    if (int result = component->Link(desc, nullptr)) return result;
  }
  return 0;
}

int ZrIndexCompoundMP::SetKeyLength(uint32_t length) {
  // The components keep their own lengths. The length of the whole key is not taken from here but
  // measured in the image by WholeKey.
  keyLength_ = static_cast<uint8_t>(std::min<uint32_t>(length, 255));
  return 0;
}

int ZrIndexCompoundMP::GetName(ZrString& name) {
  ZrIndexMP* first = nullptr;
  if (GetComponent(first, 0, ZrSTART) != 0 || first == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  return first->GetName(name);
}

int ZrIndexCompoundMP::Prepare(ZrBase* base, ZrLocalBucket* bucket) {
  // The compound comes first, because each component copies its index number during its own
  // Prepare.
  if (int result = PrepareIndex(this, base, bucket)) return result;
  ZR_EACH_COMPONENT(component) {
    if (int result = component->Prepare(base, bucket)) return result;
  }
  return 0;
}

// The compound's key is simply the run of bytes its components left in the image. From start 20 to
// position 32 it is 12 bytes, say 4 of the first and 8 of the second component.
int ZrIndexCompoundMP::WholeKey(ZrKeyImage& image, uint32_t start, const unsigned char*& key, uint32_t& length) {
  length = image.Position() - start;
  key = image.At(start, length);
  return key != nullptr ? 0 : ERR_ZR_SET_RAM_LIMIT;
}

int ZrIndexCompoundMP::WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) {
  const ImageStart start(buffer);
  ZR_EACH_COMPONENT(component) {
    if (int result = component->WriteKeyImage(resource, start(), image)) return result;
  }
  return 0;
}

int ZrIndexCompoundMP::Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image,
                              const ZrSecRef& ref, unsigned short imageOnly) {
  const uint32_t start = image.Position();
  const ImageStart classImage(buffer);
  static const ZrSecRef none;
  ZR_EACH_COMPONENT(component) {
    // The components only write their parts: with imageOnly set they insert nothing, so the empty
    // reference is not used. The single insert for the joined key follows after the loop.
    if (int result = component->Insert(resource, classImage(), image, none, 1)) return result;
  }
  if (imageOnly != 0) return 0;
  const unsigned char* key = nullptr;
  uint32_t length = 0;
  if (int result = WholeKey(image, start, key, length)) return result;
  return InsertKey(resource, key, length, ref);
}

int ZrIndexCompoundMP::Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage,
                              ZrKeyImage& newImage, const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  const uint32_t oldStart = oldImage.Position(), newStart = newImage.Position();
  bool changed = false;
  const ImageStart classImage(buffer);
  ZR_EACH_COMPONENT(component) {
    // Compare-only, since a component has no key of its own in the index. The loop goes on after
    // the first change because every component must write its new part and read past its old one;
    // otherwise the whole keys below would be cut short.
    const int result = component->Update(resource, classImage(), oldImage, newImage, ref, object, 1);
    if (result < 0) return result;
    if (result > 0) changed = true;
  }
  if (!changed) return 0;
  if (compareOnly != 0) return ZR_INDEX_KEY_CHANGED;
  const unsigned char *oldKey = nullptr, *newKey = nullptr;
  uint32_t oldLength = 0, newLength = 0;
  if (int result = WholeKey(oldImage, oldStart, oldKey, oldLength)) return result;
  if (int result = WholeKey(newImage, newStart, newKey, newLength)) return result;
  // One changed component replaces the complete key. If only the second of two parts differs, the
  // old key with both parts is deleted and the new one with both is inserted.
  if (int result = DeleteKey(resource, oldKey, oldLength, ref)) return result;
  if (int result = InsertKey(resource, newKey, newLength, ref)) return result;
  if (object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  return 0;
}

int ZrIndexCompoundMP::Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
                              unsigned short imageOnly) {
  const uint32_t start = oldImage.Position();
  ZR_EACH_COMPONENT(component) {
    // Only reads past the component's part. The distance covered by all of them is the key deleted
    // below.
    if (int result = component->Delete(resource, oldImage, ref, 1)) return result;
  }
  if (imageOnly != 0) return 0;
  const unsigned char* key = nullptr;
  uint32_t length = 0;
  if (int result = WholeKey(oldImage, start, key, length)) return result;
  return DeleteKey(resource, key, length, ref);
}

int ZrIndexCompoundMP::GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining,
                                   unsigned char*& output, ZrBuffer* buffer, ZrKeyImage* image) {
  const ImageStart classImage(buffer);
  ZR_EACH_COMPONENT(component) {
    // All components carry the compound's number from Prepare, so a matching request makes each
    // one append its part to the same output.
    if (int result = component->GetKeyValue(resource, indexNumber, remaining, output, classImage(), image))
      return result;
  }
  return 0;
}

#undef ZR_EACH_COMPONENT

// ---- ZrIndexClassMP

ZrIndexClassMP::~ZrIndexClassMP() { delete subPath_; }
int ZrIndexClassMP::AddSubPath(ZrIndexMP* path) {
  // The path is taken over only on success. A second one is refused and remains with the caller.
  if (subPath_ != nullptr) return ERR_ZR_NOT_ALLOWED;
  subPath_ = path;
  return 0;
}

ZrIndexMP* ZrIndexClassMP::Clone(ZrIndexMP* parent) {
  auto* copy = static_cast<ZrIndexClassMP*>(CopyInto(new (std::nothrow) ZrIndexClassMP(class_, parent, accessPath_)));
  if (copy == nullptr || subPath_ == nullptr) return copy;
  copy->subPath_ = subPath_->Clone(copy);
  if (copy->subPath_ == nullptr) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int ZrIndexClassMP::Link(ZrMetaClass* desc, ZrMember* member) {
  if (int result = ZrIndexMemberMP::Link(desc, member)) return result;
  // The sub path belongs to the class of the member, not to `desc`. It gets null for both, keeps
  // its own class and only refreshes what it looks up there.
  return subPath_ != nullptr ? subPath_->Link(nullptr, nullptr) : 0;
}

int ZrIndexClassMP::SetKeyLength(uint32_t length) {
  if (subPath_ != nullptr) keyLength_ = static_cast<uint8_t>(std::min<uint32_t>(length, 255));
  return 0;
}

char ZrIndexClassMP::GetTypeId() { return subPath_ != nullptr ? subPath_->GetTypeId() : kNoBasicType; }

int ZrIndexClassMP::GetName(ZrString& name) {
  if (member_ == nullptr) return ERR_ZR_MEMBER_NOT_FOUND;
  ZrString inner;
  if (subPath_ != nullptr) subPath_->GetName(inner);
  // Joined with a dot, so member "address" with an inner "city" gives "address.city".
  name = member_->GetName();
  name += ".";
  name += inner;
  return 0;
}

int ZrIndexClassMP::Prepare(ZrBase* base, ZrLocalBucket* bucket) {
  if (int result = PrepareIndex(this, base, bucket)) return result;
  return subPath_ != nullptr ? subPath_->Prepare(base, bucket) : 0;
}

// Runs `step` for each embedded object of the member, once for a plain member and once per element
// for a container. `count` is set before the first step, and a result other than zero from a step
// ends the walk.
int ZrIndexClassMP::EachElement(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage* countImage,
                                uint32_t& count, const std::function<int(ZrBuffer*, uint32_t)>& step) {
  if (subPath_ == nullptr) return ERR_ZR_NO_CLASS;
  ZrMetaClass* inner = subPath_->GetClass();
  if (inner == nullptr) return ERR_ZR_NO_CLASS;
  std::optional<ZrClassBuffer> view;
  if (int result = OpenMember(buffer, view)) return result;
  count = 1;
  if (IsContainerMember()) {
    count = 0;
    if (view && view->Get(&count, kZrTypeDWord, 1) == 0) return kBufferCorrupted;
    if (countImage != nullptr) {
      unsigned char counted[4];
      StoreCount(TypesOf(resource, class_), counted, count);
      if (int result = countImage->Write(counted, 4)) return result;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Reached only for a plain member that is not stored, as a container without a view has no
    // elements. The step gets null in place of an element.
    if (!view) {
      if (int result = step(nullptr, i)) return result;
      continue;
    }
    ZrClassBuffer element(view ? &*view : nullptr, inner->GetVariableCount(), inner->GetFixedTotal(), 1);
    if (int result = step(&element, i)) return result;
    // Moves to the end of the element however much of it the step has read. The next element
    // starts there, so leaving this out would make the following keys come from the wrong bytes.
    element.SeekEnd();
  }
  return 0;
}

int ZrIndexClassMP::InsertAll(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image,
                              const ZrSecRef& ref, unsigned short imageOnly) {
  uint32_t count = 0;
  return EachElement(resource, buffer, &image, count, [&](ZrBuffer* element, uint32_t) {
    // Writing the image alone uses no reference, which is why WriteKeyImage can pass an empty one.
    return imageOnly != 0 ? subPath_->WriteKeyImage(resource, element, image)
                          : subPath_->Insert(resource, element, image, ref, 0);
  });
}

int ZrIndexClassMP::WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) {
  static const ZrSecRef none;
  return InsertAll(resource, buffer, image, none, 1);
}

int ZrIndexClassMP::Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
                           unsigned short imageOnly) {
  return InsertAll(resource, buffer, image, ref, imageOnly);
}

int ZrIndexClassMP::Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage,
                           ZrKeyImage& newImage, const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  if (subPath_ == nullptr) return ERR_ZR_NO_CLASS;
  // In this mode the keys of all elements are compared as one list, so an element that only
  // changed its place does not by itself lead to a delete and insert at each position. The image
  // is written first and read back from its start through a second reader.
  if ((maintenance_ & kAsArray) != 0) {
    const uint32_t at = newImage.Position();
    if (int result = WriteKeyImage(resource, buffer, newImage)) return result;
    ZrKeyImage fresh(newImage.File());
    fresh.Seek(at);
    return subPath_->UpdateArray(resource, oldImage, fresh, ref, object, compareOnly);
  }
  uint32_t oldCount = 1;
  if (IsContainerMember() && oldImage.ReadCount(oldCount) != 0) return ERR_ZR_SET_RAM_LIMIT;
  uint32_t newCount = 0;
  bool changed = false;
  // Without that mode, elements are compared by position. Old A, B, C and new A, D: A stays, B is
  // replaced by D, and C is deleted by the loop below.
  int result = EachElement(resource, buffer, &newImage, newCount, [&](ZrBuffer* element, uint32_t i) {
    if (i < oldCount) {
      const int updated = subPath_->Update(resource, element, oldImage, newImage, ref, object, compareOnly);
      if (updated > 0) changed = true;
      // EachElement stops at any result but zero, so "changed" is kept in the flag and passed on
      // as zero. Otherwise the elements after the first change would be missed.
      return updated < 0 ? updated : 0;
    }
    changed = true;
    // Elements beyond the old count are new. A compare still has to write their keys, so that the
    // new image is complete.
    if (compareOnly != 0) return subPath_->WriteKeyImage(resource, element, newImage);
    if (object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
    return subPath_->Insert(resource, element, newImage, ref, 0);
  });
  if (result != 0) return result;
  // The steps above have read the old image up to the first element without a counterpart, so this
  // loop goes on from there. When only comparing, Delete reads the keys without removing them.
  for (uint32_t i = newCount; i < oldCount; ++i) {
    changed = true;
    if (int deleted = subPath_->Delete(resource, oldImage, ref, compareOnly)) return deleted;
    if (compareOnly == 0 && object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  }
  return compareOnly != 0 && changed ? ZR_INDEX_KEY_CHANGED : 0;
}

int ZrIndexClassMP::UpdateArray(ZrTransactionResource* resource, ZrKeyImage& oldImage, ZrKeyImage& newImage,
                                const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  return subPath_ != nullptr ? subPath_->UpdateArray(resource, oldImage, newImage, ref, object, compareOnly)
                             : ERR_ZR_NO_CLASS;
}

int ZrIndexClassMP::Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
                           unsigned short imageOnly) {
  if (subPath_ == nullptr) return ERR_ZR_NO_CLASS;
  uint32_t count = 1;
  if (IsContainerMember() && oldImage.ReadCount(count) != 0) return ERR_ZR_SET_RAM_LIMIT;
  for (uint32_t i = 0; i < count; ++i) {
    // Goes through the elements in the order InsertAll wrote them, each one reading its own keys
    // from the shared position.
    if (int result = subPath_->Delete(resource, oldImage, ref, imageOnly)) return result;
  }
  return 0;
}

int ZrIndexClassMP::GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining,
                                unsigned char*& output, ZrBuffer* buffer, ZrKeyImage* image) {
  if (subPath_ == nullptr) return ERR_ZR_NO_CLASS;
  if (buffer == nullptr && image == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (buffer != nullptr) {
    // The first element only (the default value's key without one).
    uint32_t count = 0;
    bool done = false;
    int result = EachElement(resource, buffer, nullptr, count, [&](ZrBuffer* element, uint32_t) {
      // The walk cannot be ended early, since any result but zero would count as an error. The
      // later elements are passed over without output instead.
      if (done) return 0;
      done = true;
      return subPath_->GetKeyValue(resource, indexNumber, remaining, output, element, nullptr);
    });
    if (result == 0 && !done) {
      result = subPath_->GetKeyValue(resource, indexNumber, remaining, output, nullptr, nullptr);
    }
    return result;
  }
  uint32_t count = 1;
  if (IsContainerMember() && image->ReadCount(count) != 0) return ERR_ZR_SET_RAM_LIMIT;
  for (uint32_t i = 0; i < count; ++i) {
    // Index numbers in use are not negative, so this one asks for no path. The later elements are
    // read, to move the image along, but put out no key.
    const int16_t asked = i == 0 ? indexNumber : INT16_MIN;
    if (int result = subPath_->GetKeyValue(resource, asked, remaining, output, nullptr, image)) return result;
  }
  return 0;
}

// ---- ZrIndexFulltextMP

int ZrIndexFulltextMP::Link(ZrMetaClass* desc, ZrMember* member) { return ZrIndexMemberMP::Link(desc, member); }

int ZrIndexFulltextMP::SetKeyLength(uint32_t) {
  // The image holds a digest of constant size and not the text, so a requested length has no
  // meaning here.
  keyLength_ = static_cast<uint8_t>(ZR_FULLTEXT_DIGEST_SIZE);
  return 0;
}

char ZrIndexFulltextMP::GetTypeId() {
  if (IsExplicit() || member_ == nullptr) return kNoBasicType;
  if (ZrTypeMember* typed = member_->Cast2ZrTypeMember()) return typed->GetTypeId();
  if (ZrContainerMember* container = member_->Cast2ZrContainerMember()) {
    ZrMetaContainer* desc = container->GetDesc();
    if (ZrMetaTypeSet* set = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr) return set->GetTypeId();
  }
  return kNoBasicType;
}

int ZrIndexFulltextMP::Prepare(ZrBase* base, ZrLocalBucket* bucket) { return PrepareIndex(this, base, bucket); }

// Folds one string into the two running words, leaving its last two bytes out of the hash.
// Starting from 0 and 0, the bytes 1, 2, x, y give h = 1, then 2 + 9 * 1 = 11, so w1 is 11 and w0
// is 4 ^ 11 = 15. Stored digests are compared with new ones, so a change to this sum makes
// unchanged texts look changed.
void ZrIndexFulltextMP::Digest(uint32_t& w0, uint32_t& w1, const unsigned char* image, uint32_t length) {
  w0 += length;
  uint32_t h = w1;
  const uint32_t hashed = length >= 2 ? length - 2 : 0;
  // The casts make bytes from 128 up count as negative on every platform. Plain char may be signed
  // or unsigned, and the same text would then give different digests.
  for (uint32_t i = 0; i < hashed; ++i) h = static_cast<uint32_t>(static_cast<signed char>(image[i])) + 9 * h;
  w0 = (h ^ w0) != 0 ? (h ^ w0) : 1;
  w1 = h;
}

// Returns 0 with a digest, 1 when the member has no stored data, and otherwise an error, which
// callers recognise as negative. For 1 the digest is all zeros.
int ZrIndexFulltextMP::Collect(ZrTransactionResource* resource, ZrBuffer* buffer, unsigned char* digest,
                               std::string* text, std::vector<std::string>* pieces) {
  ZrTypeMgr* types = TypesOf(resource, class_);
  std::memset(digest, 0, ZR_FULLTEXT_DIGEST_SIZE);
  std::optional<ZrClassBuffer> member;
  if (int result = OpenMember(buffer, member)) return result;
  if (!member) return 1;
  ZrClassBuffer& view = *member;
  uint32_t w0 = 0, w1 = 0;
  uint32_t count = 1;
  if (IsContainerMember()) {
    if (view.Get(&count, kZrTypeDWord, 1) == 0) return kBufferCorrupted;
    // The count goes into the digest, so lists of different length start from different values. An
    // empty container gives two zero words, yet returns 0, unlike a member that is not stored.
    w0 = count;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      // Marks the step from one string to the next, and keeps the first word from being zero when
      // the sum wraps.
      w0 += 1;
      if (w0 == 0) w0 = 1;
    }
    void* stored = nullptr;
    const uint32_t length = view.GetPtr(kZrTypeString, 1, stored);
    if (length == 0 || stored == nullptr) return ERR_ZR_SET_RAM_LIMIT;
    const auto* bytes = static_cast<const unsigned char*>(stored);
    Digest(w0, w1, bytes, length);
    // Without a text nothing else is gathered, so `pieces` stays empty too, even when it was
    // passed.
    if (text == nullptr) continue;
    std::string piece;
    // Four bytes in front and two behind are not part of the text: a stored length of 11 gives 5
    // characters. With 6 or fewer the piece is empty.
    if (length > 6) piece.assign(reinterpret_cast<const char*>(bytes) + 4, length - 6);
    // A space keeps the last word of one element apart from the first word of the next.
    if (i > 0) *text += ' ';
    *text += piece;
    if (pieces != nullptr) pieces->push_back(piece);
  }
  types->Store(kZrTypeDWord, digest, &w0, kZrFormatInMemory, 1);
  types->Store(kZrTypeDWord, digest + 4, &w1, kZrFormatInMemory, 1);
  return 0;
}

int ZrIndexFulltextMP::InsertText(ZrTransactionResource* resource, const std::string& text, const ZrSecRef& ref) {
  ZrSimpleIndexDataStream stream(0, const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()));
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, true, &stream, ref);
}

namespace {

void TraceStart(const char* what, const ZrSecRef& ref) {
  *GetConsole() << what << RefText(ref.GetRef()) << endl;
}

void TracePieces(const std::vector<std::string>& pieces) {
  smp_io& console = *GetConsole();
  for (size_t i = 0; i < pieces.size(); ++i)
    console << static_cast<long>(i) << ": [" << static_cast<long>(pieces[i].size()) << "] "
            << ZrString(pieces[i].c_str()) << endl;
}

void TraceEnd(const char* what) {
  smp_io& console = *GetConsole();
  console << what << endl;
  console.flush();
}

}  // namespace

int ZrIndexFulltextMP::WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) {
  unsigned char digest[ZR_FULLTEXT_DIGEST_SIZE];
  // A member without data is not an error here. Its zero digest is written all the same, so the
  // image keeps its fixed layout.
  const int collected = Collect(resource, buffer, digest, nullptr, nullptr);
  if (collected < 0) return collected;
  return image.Write(digest, ZR_FULLTEXT_DIGEST_SIZE);
}

int ZrIndexFulltextMP::Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image,
                              const ZrSecRef& ref, unsigned short imageOnly) {
  // A full-text path is never a compound's component: no image-only work.
  if (imageOnly != 0) return ERR_ZR_INTERNAL;
  const bool nested = Nested(resource);
  unsigned char digest[ZR_FULLTEXT_DIGEST_SIZE];
  std::string text;
  std::vector<std::string> pieces;
  // Inside a nested transaction the service is not called below, so the text is not put together;
  // the digest is needed either way.
  const int collected = Collect(resource, buffer, digest, nested ? nullptr : &text, &pieces);
  if (collected < 0) return collected;
  if (int result = image.Write(digest, ZR_FULLTEXT_DIGEST_SIZE)) return result;
  const bool noData = collected == 1;
  // Without data no document is made, unless the index is kept with default values; then a single
  // space serves as the text.
  if (noData && (maintenance_ & kDefaultValue) == 0) return 0;
  if (noData) text = " ";
  const bool trace = FulltextTrace();
  if (trace) TraceStart("<<Indexing as fulltext: ", ref);
  if (nested) {
    if (trace) TraceEnd(" skipped(nestedTxn) ");
    return 0;
  }
  if (trace) TracePieces(pieces);
  const int result = InsertText(resource, text, ref);
  if (trace) TraceEnd(">>Fulltext Indexing done");
  return result;
}

int ZrIndexFulltextMP::Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage,
                              ZrKeyImage& newImage, const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) {
  const unsigned char* old = oldImage.Read(ZR_FULLTEXT_DIGEST_SIZE);
  if (old == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  const bool nested = Nested(resource);
  unsigned char digest[ZR_FULLTEXT_DIGEST_SIZE];
  std::string text;
  std::vector<std::string> pieces;
  const int collected = Collect(resource, buffer, digest, nested ? nullptr : &text, &pieces);
  if (collected < 0) return collected;
  // Without data nothing changes: the old digest carries over.
  if (collected == 1) return newImage.Write(old, ZR_FULLTEXT_DIGEST_SIZE);
  if (int result = newImage.Write(digest, ZR_FULLTEXT_DIGEST_SIZE)) return result;
  const bool trace = FulltextTrace();
  if (trace) TraceStart("<<ReIndexing as fulltext: ", ref);
  if (nested) {
    if (trace) TraceEnd(">>Fulltext ReIndexing done (nested txn)");
    return 0;
  }
  // The digest stands in for the old text, which the image does not hold. Equal digests are taken
  // as equal texts, and the service is not called.
  if (std::memcmp(old, digest, ZR_FULLTEXT_DIGEST_SIZE) == 0) {
    if (trace) TraceEnd(">>Fulltext ReIndexing done (nothing changed)");
    return 0;
  }
  if (compareOnly != 0) return ZR_INDEX_KEY_CHANGED;
  if (trace) TracePieces(pieces);
  // Only an insert for the same reference is sent, while a plain member path deletes its old key
  // first.
  const int result = InsertText(resource, text, ref);
  if (result == 0 && object != nullptr) object->SetIndexFlags(ZrObject::kIndexesChanged);
  if (trace) TraceEnd(">>Fulltext ReIndexing done");
  return result;
}

int ZrIndexFulltextMP::Restore(ZrTransactionResource* resource, ZrBuffer* stored, const ZrSecRef& ref) {
  // Insert, Update and Delete do not reach the service in a nested transaction, so there is
  // nothing to restore either.
  if (Nested(resource)) return 0;
  unsigned char digest[ZR_FULLTEXT_DIGEST_SIZE];
  std::string text;
  const int collected = Collect(resource, stored, digest, &text, nullptr);
  if (collected < 0) return collected;
  // Makes the same choice as Insert for a member without data: where Insert would have made no
  // document, the present one is removed.
  if (collected == 1 && (maintenance_ & kDefaultValue) == 0) return DeleteStream(resource, ref);
  if (collected == 1) text = " ";
  return InsertText(resource, text, ref);
}

int ZrIndexFulltextMP::Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
                              unsigned short imageOnly) {
  if (imageOnly != 0) return ERR_ZR_INTERNAL;
  // The digest is not needed for the delete, but reading it moves the image on to the next path's
  // bytes.
  if (oldImage.Read(ZR_FULLTEXT_DIGEST_SIZE) == nullptr) return ERR_ZR_SET_RAM_LIMIT;
  if (Nested(resource)) return 0;
  return DeleteStream(resource, ref);
}

int ZrIndexFulltextMP::GetKeyValue(ZrTransactionResource*, int16_t indexNumber, uint32_t&, unsigned char*&,
                                   ZrBuffer* buffer, ZrKeyImage* image) {
  if (IsExplicit()) return 0;
  // A full-text path has no key to hand out. Unless it is explicit, the only call it accepts is
  // the one with number -1 and an image, which reads past the digest.
  if (buffer != nullptr || image == nullptr || indexNumber != -1) return ERR_ZR_ILLEGAL_CALL;
  return image->Read(ZR_FULLTEXT_DIGEST_SIZE) != nullptr ? 0 : ERR_ZR_SET_RAM_LIMIT;
}

// A new stream of the key extractor filled by `fill`; dropped again when
// the filling fails.
static int ExtractInto(ZrIndexKeyExtractor* extractor, ZrIndexDataStream*& stream,
                       const std::function<int(ZrIndexDataStream&)>& fill) {
  stream = nullptr;
  if (int result = extractor->CreateKeyStream(stream)) return result;
  if (stream == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  const int result = fill(*stream);
  // Any result but zero drops the stream, positive ones included, so a caller sees either a filled
  // stream it owns or null.
  if (result != 0) {
    delete stream;
    stream = nullptr;
  }
  return result;
}

int ZrIndexFulltextMP::BuildKeyStream(ZrObject* object, ZrIndexDataStream*& stream, const ZrParameterSet* parameters) {
  stream = nullptr;
  if (extractor_ == nullptr || object == nullptr || parameters_ == nullptr) return ERR_ZR_INTERNAL;
  return ExtractInto(extractor_, stream, [&](ZrIndexDataStream& filled) {
    // The path's own parameters and those of the caller go in separately. The object brings its
    // own class handle, while the version for a stored record uses the one kept by this path.
    return extractor_->FillKeyStream(object, object->GetMetaTypeHandle(), memberPath_.get(), filled, *parameters_, parameters);
  });
}

int ZrIndexFulltextMP::BuildKeyStream(ZrBuffer* buffer, ZrIndexDataStream*& stream, const ZrParameterSet* parameters) {
  stream = nullptr;
  // Only a buffer that can give a ZrPersClassBuffer will do, as the extractor reads the stored
  // record through it.
  ZrPersClassBuffer* record = buffer != nullptr ? buffer->GetPCBuf() : nullptr;
  if (extractor_ == nullptr || record == nullptr || parameters_ == nullptr) return ERR_ZR_INTERNAL;
  return ExtractInto(extractor_, stream, [&](ZrIndexDataStream& filled) {
    return extractor_->FillKeyStream(record, classHandle_, memberPath_.get(), filled, *parameters_, parameters);
  });
}

int ZrIndexFulltextMP::InsertStream(ZrTransactionResource* resource, ZrIndexDataStream* stream, const ZrSecRef& ref) {
  if (resource == nullptr || stream == nullptr) return ERR_ZR_INTERNAL;
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, true, stream, ref);
}

int ZrIndexFulltextMP::DeleteStream(ZrTransactionResource* resource, const ZrSecRef& ref) {
  if (resource == nullptr) return ERR_ZR_INTERNAL;
  // The reference alone names the document, so the stream is empty. The journal therefore has no
  // text for this delete, and TakeBack has to rebuild the document with Restore.
  ZrSimpleIndexDataStream empty(0);
  return ServiceCall(this, resource, OwningBucket(resource), logicalNumber_, false, &empty, ref);
}
