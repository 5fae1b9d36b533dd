// The bucket's object indexing: at a store the index member paths of the
// class build the object's new key image and change the indexes where it
// differs from the old one; at a delete they remove the keys of the old
// image; after a load they build the image alone; and a key of one index
// can be read from an object's buffer or key image.
#include <memory>
#include <optional>
#include <new>
#include <set>
#include <string>

#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrdbidxlist.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmemberpath.h"
#include "zrmemfile.h"
#include "zrmetatypehandle.h"
#include "zrmetatype.h"
#include "zrsessioncodes.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

// The stored reference of the object `id` of class `desc`, as index data
// carries it; `base` is asked for the type manager without a resource.
ZrSecRef SecRefOf(ZrTransactionResource* resource, ZrMetaPersClass* desc, const ZrObjId& id, ZrBase* base) {
  ZrSecRef secRef;
  const ZrRef ref(id, 0, desc->GetDatabaseClassId());
  if (resource != nullptr) base = resource->GetBase();
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  static ZrTypeMgr fallback(5);
  secRef.Init(types != nullptr ? types : &fallback, ref);
  return secRef;
}

ZrSecRef SecRefOf(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrObject* object) {
  return SecRefOf(resource, desc, object->GetObjectId(), resource != nullptr ? nullptr : object->GetBase());
}

// The key image scratch of the calling thread, lent to one store at a
// time; a store that finds it lent (one inside another) makes its own.
class ScratchImage {
 public:
  // The thread's scratch is looked up once: each look at a thread-local
  // object of a shared library is a call.
  ScratchImage() : held_(&threadHeld_), lent_(held_->busy) {
    if (lent_) return;
    held_->busy = true;
    // A large image of an earlier store is not kept.
    held_->file.SetSizeZeroAndShrink(kKeptCapacity);
  }
  ~ScratchImage() {
    if (!lent_) held_->busy = false;
  }
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;
  MemFile* File() {
    if (!lent_) return &held_->file;
    if (!own_) own_.emplace();
    return &*own_;
  }

 private:
  static const uint32_t kKeptCapacity = 4096;
  struct Held {
    MemFile file;
    bool busy = false;
  };
  static thread_local Held threadHeld_;
  Held* const held_;
  const bool lent_;
  std::optional<MemFile> own_;
};

thread_local ScratchImage::Held ScratchImage::threadHeld_;

// Calls `step` for every index member path of the class that is not
// explicit, in the order of the path set, each bound to the class first;
// the first non-zero result ends the walk.
template <typename Step>
int EachPath(ZrMetaPersClass* desc, Step step) {
  // A position past the set's end holds no path: the walk stops there
  // without asking the set.
  ZrIndexMP* path = nullptr;
  for (long i = 0; static_cast<uint32_t>(i) < desc->GetNumIndexMPs() && desc->GetIndexMP(path, i) == 0 && path != nullptr;
       ++i) {
    if (path->IsExplicit() != 0) continue;
    if (int result = path->BindTo(desc)) return result;
    if (int result = step(path)) return result;
  }
  return 0;
}

// The record's class image: positioned behind the header.
ZrBuffer* AtClassImage(ZrPersClassBuffer* buffer) {
  if (buffer != nullptr) buffer->SetHeaderSize();
  return buffer;
}

// Takes the keys of the class's first `inserted` paths back out of their
// indexes: `image` holds the keys of the paths that took them, in path
// order. An insert of a rebuild (resource flag 0x200) leaves the indexes in
// use alone, where a delete would take the object's keys out of them: with
// the online flag as well, the deletes too reach only the indexes being
// built.
void TakeBackKeys(ZrTransactionResource* resource, ZrMetaPersClass* desc, MemFile* image, const ZrSecRef& ref,
                  uint32_t inserted) {
  const uint32_t flags = resource != nullptr ? resource->GetFlagWord() : 0;
  const bool narrow = (flags & ZrDBIdxDescEntry::kResourceR) != 0 && (flags & ZrDBIdxDescEntry::kResourceS) == 0;
  if (narrow) resource->SetFlagBits(ZrDBIdxDescEntry::kResourceS);
  ZrKeyImage taken(image);
  uint32_t undone = 0;
  EachPath(desc, [&](ZrIndexMP* path) {
    if (undone++ >= inserted) return 1;
    path->Delete(resource, taken, ref, 0);
    return 0;
  });
  if (narrow) resource->ClearFlagBits(ZrDBIdxDescEntry::kResourceS);
}

}  // namespace

int ZrLocalBucket::IndexBuffer(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                               ZrObject* object) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetNumIndexMPs() == 0) return 0;
  std::unique_ptr<MemFile> fresh(new (std::nothrow) MemFile);
  if (!fresh) return ERR_ZR_OUT_OF_MEMORY;
  const ZrSecRef ref = SecRefOf(resource, desc, object);
  ZrKeyImage newImage(fresh.get());
  MemFile* old = object->GetKeyImage();
  ZrKeyImage oldImage(old);
  const int result = EachPath(desc, [&](ZrIndexMP* path) {
    if (old != nullptr) return path->Update(resource, AtClassImage(buffer), oldImage, newImage, ref, object, 0);
    object->SetIndexFlags(ZrObject::kIndexesChanged);
    return path->Insert(resource, AtClassImage(buffer), newImage, ref, 0);
  });
  // A failed store keeps the old image, so that a retry compares with it.
  if (result != 0) return result;
  object->SetKeyImage(fresh.release());
  object->SetIndexFlags(ZrObject::kHasKeyImage);
  return 0;
}

int ZrLocalBucket::InsertAllBufferKeys(ZrTransactionResource* resource, ZrMetaPersClass* desc,
                                       ZrPersClassBuffer* buffer, ZrObject* object) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetNumIndexMPs() == 0) return 0;
  std::unique_ptr<MemFile> fresh(new (std::nothrow) MemFile);
  if (!fresh) return ERR_ZR_OUT_OF_MEMORY;
  const ZrSecRef ref = SecRefOf(resource, desc, object);
  ZrKeyImage newImage(fresh.get());
  uint32_t inserted = 0;
  const int result = EachPath(desc, [&](ZrIndexMP* path) {
    const int step = path->Insert(resource, AtClassImage(buffer), newImage, ref, 0);
    if (step == 0) ++inserted;
    return step;
  });
  if (result == 0) {
    object->SetKeyImage(fresh.release());
    object->SetIndexFlags(ZrObject::kHasKeyImage);
    return 0;
  }
  TakeBackKeys(resource, desc, fresh.get(), ref, inserted);
  return result;
}

int ZrLocalBucket::InsertBufferKeys(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                                    const ZrObjId& id) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (desc->GetNumIndexMPs() == 0) return 0;
  ScratchImage scratch;
  const ZrSecRef ref = SecRefOf(resource, desc, id, nullptr);
  ZrKeyImage newImage(scratch.File());
  uint32_t inserted = 0;
  const int result = EachPath(desc, [&](ZrIndexMP* path) {
    const int step = path->Insert(resource, AtClassImage(buffer), newImage, ref, 0);
    if (step == 0) ++inserted;
    return step;
  });
  if (result == 0 || inserted == 0) return result;
  // A refused key leaves none of the object's keys behind.
  TakeBackKeys(resource, desc, scratch.File(), ref, inserted);
  return result;
}

int ZrLocalBucket::IndexStoredObject(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrObject* object) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetNumIndexMPs() == 0) return 0;
  if (object->GetKeyImage() == nullptr) return ERR_ZR_DELETED_OBJECT;
  const ZrSecRef ref = SecRefOf(resource, desc, object);
  ZrKeyImage image(object->GetKeyImage());
  const int result = EachPath(desc, [&](ZrIndexMP* path) { return path->Delete(resource, image, ref, 0); });
  object->SetIndexFlags(ZrObject::kIndexesChanged);
  if (result != 0) return result;
  object->SetKeyImage(nullptr);
  object->ClearIndexFlags(ZrObject::kHasKeyImage);
  return 0;
}

int ZrLocalBucket::BuildKeyImage(ZrTransactionResource* resource, ZrMetaPersClass* desc, ZrPersClassBuffer* buffer,
                                 ZrObject* object) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  std::unique_ptr<MemFile> fresh(new (std::nothrow) MemFile);
  if (!fresh) return ERR_ZR_OUT_OF_MEMORY;
  ZrKeyImage image(fresh.get());
  const int result =
      EachPath(desc, [&](ZrIndexMP* path) { return path->WriteKeyImage(resource, AtClassImage(buffer), image); });
  if (result != 0) return result;
  object->SetKeyImage(fresh.release());
  object->SetIndexFlags(ZrObject::kHasKeyImage);
  object->ClearIndexFlags(ZrObject::kKeyImagePending);
  return 0;
}

int ZrLocalBucket::IndexObject(ZrTransactionResource* resource, ZrMetaPersClass* desc, int16_t indexNumber,
                               uint16_t classNumber, uint32_t& length, unsigned char* key, ZrPersClassBuffer* buffer,
                               ZrObject* object) {
  if (desc == nullptr) desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  const uint32_t room = length;
  length = 0;
  // The last path of that number whose owning class has the class number.
  ZrIndexMP* found = nullptr;
  for (long i = static_cast<long>(desc->GetNumIndexMPs()) - 1; i >= 0 && found == nullptr; --i) {
    ZrIndexMP* path = nullptr;
    if (desc->GetIndexMP(path, i) != 0 || path == nullptr) continue;
    ZrMetaClass* owner = path->GetOwningClass();
    if (path->GetLogicalIndexNumber() == indexNumber && owner != nullptr &&
        owner->GetDatabaseClassId().number == classNumber)
      found = path;
  }
  if (found == nullptr) return ERR_ZR_NO_INDEX;
  if (int result = found->BindTo(desc)) return result;
  uint32_t remaining = room;
  unsigned char* output = key;
  if (buffer != nullptr) {
    const int result = found->GetKeyValue(resource, indexNumber, remaining, output, AtClassImage(buffer), nullptr);
    length = room - remaining;
    return result;
  }
  MemFile* held = object != nullptr ? object->GetKeyImage() : nullptr;
  if (held == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrKeyImage image(held);
  int result = 0;
  ZrIndexMP* path = nullptr;
  for (long i = 0; result == 0 && desc->GetIndexMP(path, i) == 0 && path != nullptr; ++i) {
    if (path->IsExplicit() != 0) continue;
    if ((result = path->BindTo(desc)) != 0) break;
    result = path->GetKeyValue(resource, path == found ? indexNumber : -1, remaining, output, nullptr, &image);
    if (path == found) break;
  }
  length = room - remaining;
  return result;
}

// ---- Explicit index members

namespace {

// The persistent class of an object, null without one.
ZrMetaPersClass* ClassOf(ZrObject* object) {
  ZrMetaTypeHandle* handle = object != nullptr ? object->GetMetaTypeHandle() : nullptr;
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

// The name of the path's index ("" without index entry).
std::string IndexNameOf(ZrIndexMP* path) {
  ZrIdxEntry* entry = path->GetOuterIdxEntry();
  return entry != nullptr && entry->GetIndexName().StrGet() != nullptr ? entry->GetIndexName().StrGet() : "";
}

// Calls `step` for every index member path of the class that `wanted`
// accepts, bound to the class; with `distinct` only for the first path of
// each index name. The end of the set ends the walk with 0, a -2005 from a
// step becomes -2020.
template <typename Wanted, typename Step>
int EachIndexPath(ZrMetaPersClass* desc, bool distinct, Wanted wanted, Step step) {
  std::set<std::string> done;
  ZrIndexMP* path = nullptr;
  for (long i = 0;; ++i) {
    const int found = desc->GetIndexMP(path, i);
    if (found == ERR_ZR_NOT_ALLOWED || (found == 0 && path == nullptr)) return 0;
    if (found != 0) return found;
    if (!wanted(path)) continue;
    if (distinct && !done.insert(IndexNameOf(path)).second) continue;
    if (int result = path->BindTo(desc)) return result;
    const int result = step(path);
    if (result == ERR_ZR_NOT_ALLOWED) return ERR_ZR_NO_INDEX;
    if (result != 0) return result;
  }
}

// The explicit paths of the class over `member`.
template <typename Step>
int EachExplicitPath(ZrMetaPersClass* desc, const ZrMemberPath& member, bool distinct, Step step) {
  return EachIndexPath(
      desc, distinct, [&](ZrIndexMP* path) { return path->IsExplicit() != 0 && path->IsOverMembers(member) != 0; },
      step);
}

// The object's class, its transaction resource and the member path of
// `memberName` in the class.
int ResolveExplicit(const ZrString& memberName, ZrObject* object, ZrMetaPersClass*& desc,
                    ZrTransactionResource*& resource, ZrMemberPath& member) {
  desc = ClassOf(object);
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  resource = object->GetTransactionResource();
  if (resource == nullptr) return ERR_ZR_INTERNAL;
  return desc->ResolveMember(memberName, member, 1, nullptr);
}

}  // namespace

int IndexMemberByName(const ZrString& memberName, const ZrParameterSet* parameters, ZrObject* object) {
  ZrMetaPersClass* desc = nullptr;
  ZrTransactionResource* resource = nullptr;
  ZrMemberPath member;
  if (int result = ResolveExplicit(memberName, object, desc, resource, member)) return result;
  const ZrSecRef ref = SecRefOf(resource, desc, object);
  return EachExplicitPath(desc, member, true, [&](ZrIndexMP* path) {
    ZrIndexDataStream* stream = nullptr;
    int result = path->BuildKeyStream(object, stream, parameters);
    std::unique_ptr<ZrIndexDataStream> held(stream);
    if (result == 0) result = path->InsertStream(resource, stream, ref);
    return result;
  });
}

int UnIndexMemberByName(const ZrString& memberName, const ZrParameterSet*, ZrObject* object) {
  ZrMetaPersClass* desc = nullptr;
  ZrTransactionResource* resource = nullptr;
  ZrMemberPath member;
  if (int result = ResolveExplicit(memberName, object, desc, resource, member)) return result;
  const ZrSecRef ref = SecRefOf(resource, desc, object);
  return EachExplicitPath(desc, member, true, [&](ZrIndexMP* path) { return path->DeleteStream(resource, ref); });
}

int BuildMemberKeyStream(const ZrString& memberName, const ZrParameterSet* parameters, ZrIndexDataStream*& stream,
                         ZrObject* object) {
  stream = nullptr;
  ZrMetaPersClass* desc = nullptr;
  ZrTransactionResource* resource = nullptr;
  ZrMemberPath member;
  if (int result = ResolveExplicit(memberName, object, desc, resource, member)) return result;
  ZrIndexMP* chosen = nullptr;
  const int result = EachExplicitPath(desc, member, false, [&](ZrIndexMP* path) {
    if (chosen == nullptr) {
      chosen = path;
      return 0;
    }
    return IndexNameOf(path) == IndexNameOf(chosen) ? 0 : ERR_ZR_EXPLICIT_INDEX_TWICE;
  });
  if (result != 0 || chosen == nullptr) return result;
  return chosen->BuildKeyStream(object, stream, parameters);
}

int IndexExplicitMembers(ZrMetaPersClass* desc, const ZrMemberPath& member, const ZrParameterSet* parameters,
                         ZrTransactionResource* resource, ZrBuffer* buffer, const ZrSecRef& ref) {
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (resource == nullptr) return ERR_ZR_INTERNAL;
  return EachExplicitPath(desc, member, true, [&](ZrIndexMP* path) {
    ZrIndexDataStream* stream = nullptr;
    int result = path->BuildKeyStream(buffer, stream, parameters);
    std::unique_ptr<ZrIndexDataStream> held(stream);
    if (result == 0) result = path->InsertStream(resource, stream, ref);
    return result;
  });
}

int UnIndexExplicitMembers(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                           const ZrSecRef& ref) {
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (resource == nullptr) return ERR_ZR_INTERNAL;
  return EachExplicitPath(desc, member, false, [&](ZrIndexMP* path) { return path->DeleteStream(resource, ref); });
}

// ---- Member indexing with a given key

namespace {

// Whether `path` is over `member`: its member path, or for a path over one
// member of its class without a member path, that member.
bool OverMember(ZrIndexMP* path, const ZrMemberPath& member) {
  if (path->GetMemberPath() != nullptr) return path->IsOverMembers(member) != 0;
  ZrMemberPath& wanted = const_cast<ZrMemberPath&>(member);
  return path->GetParent() == nullptr && wanted.GetNumElements() == 1 && path->GetMember() != nullptr &&
         wanted.GetElement(0) == path->GetMember();
}

// The index member paths of the class over `member`, explicit or kept by
// the store.
template <typename Step>
int EachPathOver(ZrMetaPersClass* desc, const ZrMemberPath& member, bool distinct, Step step) {
  return EachIndexPath(desc, distinct, [&](ZrIndexMP* path) { return OverMember(path, member); }, step);
}

// A record image of its own, outside every resource's buffers: the
// object's buffer in the resource may hold the image being stored.
class OwnImage : public ZrPersClassBuffer {
 public:
  OwnImage() : ZrPersClassBuffer(nullptr, SHALLOW) {
    info_.Init(8, 0, 0);
    Adopt(&info_);
  }
  ~OwnImage() override { Abandon(); }

 private:
  ZrBufInfo info_;
};

}  // namespace

int IndexMemberKey(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                   ZrIndexDataStream* key, const ZrSecRef& ref) {
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return EachPathOver(desc, member, true, [&](ZrIndexMP* path) {
    return key != nullptr ? path->InsertStream(resource, key, ref) : ERR_ZR_INVALID_PARAMETER;
  });
}

int UnIndexMemberKey(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                     ZrBuffer* stored, const ZrSecRef& ref) {
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return EachPathOver(desc, member, false, [&](ZrIndexMP* path) {
    if (!path->RemovesByKey()) return path->DeleteStream(resource, ref);
    if (stored == nullptr) return ERR_ZR_DELETED_OBJECT;
    ZrIndexDataStream* key = nullptr;
    if (ZrPersClassBuffer* record = stored->GetPCBuf()) record->SetHeaderSize();
    int built = path->BuildKeyStream(stored, key, nullptr);
    std::unique_ptr<ZrIndexDataStream> held(key);
    return built != 0 ? built : path->RemoveStream(resource, key, ref);
  });
}

bool MemberRemovesByKey(ZrMetaPersClass* desc, const ZrMemberPath& member) {
  bool byKey = false;
  if (desc == nullptr) return false;
  EachPathOver(desc, member, false, [&](ZrIndexMP* path) {
    if (path->RemovesByKey()) byKey = true;
    return 0;
  });
  return byKey;
}

int ZrIndexCompoundMP::ExtractParameter(ZrBucket* bucket, const ZrString& memberName,
                                        const ZrParameterSet* parameters, ZrIndexDataStream*& stream,
                                        ZrObject* object) {
  stream = nullptr;
  if (bucket == nullptr || object == nullptr) return ERR_ZR_INTERNAL;
  ZrMetaPersClass* desc = ClassOf(object);
  if (desc == nullptr) {
    ZrRef ref;
    object->GetRef(ref);
    if (bucket->GetClassDesc(ref.classId, desc, 0) != 0) desc = nullptr;
  }
  if (desc == nullptr) return ERR_ZR_INTERNAL;
  ZrMemberPath member;
  if (int result = desc->ResolveMember(memberName, member, 1, nullptr)) return result;
  // The one index over the member.
  ZrIndexMP* chosen = nullptr;
  int result = EachPathOver(desc, member, false, [&](ZrIndexMP* path) {
    if (chosen == nullptr) {
      chosen = path;
      return 0;
    }
    return IndexNameOf(path) == IndexNameOf(chosen) ? 0 : ERR_ZR_EXPLICIT_INDEX_TWICE;
  });
  if (result != 0 || chosen == nullptr) return result;
  result = chosen->BuildKeyStream(object, stream, parameters);
  if (result != ERR_ZR_NOT_IMPLEMENTED) return result;
  // The key from the object's class image.
  OwnImage image;
  ZrRef ref(object->GetObjectId(), 0, desc->GetDatabaseClassId());
  ZrRecordHeader header(ref, ZrProperties{0});
  image.WriteHeader(header);
  image.SetHeaderSize();
  result = desc->StoreData(desc->GetObjectAddress(object), &image, 8);
  if (result < 0) return result;
  image.SetHeaderSize();
  return chosen->BuildKeyStream(&image, stream, parameters);
}
