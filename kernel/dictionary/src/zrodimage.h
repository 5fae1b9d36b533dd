// Helpers shared by the code that writes object images (store and
// transfer): the reference an object is written with, the depth rules of
// referenced objects, the rule on new references into other databases and
// the room reserved for sets of references; for the code that reads them
// (load and conversion), the smallest stored form of an element.
#ifndef ZRODIMAGE_H
#define ZRODIMAGE_H

#include <cstdint>

#include "zrbase.h"
#include "zrbuf.h"
#include "zrconfiglookup.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrtypemgr.h"

namespace zrodimage {

const uint32_t kStoreReferenced = 0x8;
const uint32_t kRefLength = 14;

inline ZrRef RefOf(ZrObject* object) {
  ZrMetaType* desc = object->GetMetaType();
  ZrClassId classId = desc != nullptr ? desc->GetClassId() : object->GetClassIdentifier().GetLocalClassId();
  return ZrRef(object->GetObjectId(), 0, classId);
}

inline bool HasBaseAndIdentity(ZrObject* object) {
  return object->GetBase() != nullptr && (object->GetObjectId() == ZrObjId()) == 0;
}

// "disableNewCrossDatabaseReferences" of the database's subsection of
// "databases", else of the top level; 0 when absent.
inline bool CrossDatabaseReferencesDisabled(ZrBase* base) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return false;
  const char* key = "disableNewCrossDatabaseReferences";
  unsigned short value = 0;
  const char* section[] = {"databases", base != nullptr ? base->GetLogicalName().StrGet() : "", nullptr};
  if (config->Get(key, value, section) != 0) config->Get(key, value, nullptr);
  return value != 0;
}

// Whether objects reached through pointers and sets of persistent objects
// are stored with the owner: depth modes 2 and 3, or 1 through a member
// with modifier bit 0x8.
inline bool StoresReferenced(ZrDepthMode depth, uint32_t flags) {
  return depth == DEEP || depth == NO_ONDEMAND || (depth == SHALLOW && (flags & kStoreReferenced) != 0);
}

// The same for objects reached through on-demand references: depth mode 3,
// or 1 and 2 with store flag 0x8.
inline bool StoresOnDemand(ZrDepthMode depth, uint32_t flags) {
  return depth == DEEP || ((depth == SHALLOW || depth == NO_ONDEMAND) && (flags & kStoreReferenced) != 0);
}

// Grows the image's memory file for `count` more references and a count.
inline void ReserveReferences(ZrBuffer* buffer, uint32_t count) {
  ZrPersClassBuffer* pc = buffer->GetPCBuf();
  ZrBufInfo* info = pc != nullptr ? pc->GetBufInfo() : nullptr;
  if (info != nullptr) pc->ReserveData(info->dataLength + count * kRefLength + 4);
}

// The fewest bytes one stored value of the basic type takes: its stored
// length when it is of fixed length, else 1.
inline uint32_t SmallestStoredValue(char type, ZrTypeMgr* types) {
  if (types == nullptr || ZrTypeMgr::IsValidType(type) == 0 || types->IsFixed(type) == 0) return 1;
  const uint32_t length = types->DiskLenGet(type, nullptr, 1, 1, 8);
  return length != 0 ? length : 1;
}

// The fewest bytes one stored element of `element` takes, so that a count
// the rest of an image cannot hold is refused before any element: a basic
// type of fixed length its stored length, any other basic type 1 (a
// variable value, or the form of the application's container handler),
// a class image or any other kind its 4-byte end offset or count.
inline uint32_t SmallestStoredElement(ZrMetaType* element, ZrTypeMgr* types) {
  ZrMetaBasicType* basic = element != nullptr ? element->Cast2ZrMetaBasicType() : nullptr;
  if (basic == nullptr) return 4;
  return basic->GetContainerHandler() != nullptr ? 1 : SmallestStoredValue(basic->GetTypeId(), types);
}

}  // namespace zrodimage

#endif
