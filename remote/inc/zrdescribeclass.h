// The class description stream: how the objects of a persistent class are
// laid out in their stored form, as typed values that the server writes in
// answer to DescribeClass (0x3400) for a client without the dictionary,
// and the translation of a class name to or from its "ODMG30" alias.
#ifndef ZRDESCRIBECLASS_H
#define ZRDESCRIBECLASS_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"
#include "zrstring.h"

class ZrClassDict;
class ZrMember;
class ZrTypeMgr;
class ZrZarnComJob;
class smp_io;

// Bits of the member flag word.
const uint32_t ZR_DESCRIBE_VARIABLE = 0x1;
const uint32_t ZR_DESCRIBE_BASIC = 0x2;
const uint32_t ZR_DESCRIBE_CLASS = 0x4;
const uint32_t ZR_DESCRIBE_REFERENCE = 0x8;
const uint32_t ZR_DESCRIBE_COLLECTION = 0x10;
const uint32_t ZR_DESCRIBE_KIND_ONE = 0x20;
const uint32_t ZR_DESCRIBE_MAP_ENTRY = 0x40;
// The key member's bits; the value member's are these shifted by 4.
const uint32_t ZR_DESCRIBE_KEY_VARIABLE = 0x100;
const uint32_t ZR_DESCRIBE_KEY_BASIC = 0x200;
const uint32_t ZR_DESCRIBE_KEY_CLASS = 0x400;
const uint32_t ZR_DESCRIBE_KEY_REFERENCE = 0x800;

// A member's type in the terms of the stream.
struct ZrDescribedType {
  enum Kind { kOther = 0, kBasic, kReference, kClass, kCollection };
  enum Element { kNoElement = 0, kClassReference, kClassElement, kMapElement, kBasicElement };
  struct EntryMember {
    ZrString name;
    Kind kind = kOther;
    char basicType = 0;
    bool variable = false;  // a basic type that is not fixed-size
    ZrClassId classId;
    uint32_t offset = 0;    // within the entry class
  };

  Kind kind = kOther;
  char basicType = 0;
  bool variable = false;
  ZrClassId classId;  // the referenced or embedded class
  // A collection's element description.
  int32_t elementKindField = 0;
  Element element = kNoElement;
  ZrClassId elementClass;
  char elementBasic = 0;
  ZrString entryClassName;
  std::vector<EntryMember> entryMembers;
};

// The member flag word of a type and its two class ids.
uint32_t ZrDescribeMemberFlags(const ZrDescribedType& type, ZrClassId& first, ZrClassId& second);

// A dictionary member in those terms.
void ZrDescribeMemberType(ZrMember* member, ZrClassDict* dictionary, ZrTypeMgr* types, ZrDescribedType& type);

// The stream for class id `id` and name `name` into `reply`; `ret` the
// reply's return code (-2003 for an unknown class, or the translation's
// result). The result is a write failure; `diskParm` is added to every
// member's offset; `trace` (none above verbosity 5) gets the lines.
int ZrWriteClassDescription(ZrZarnComJob* reply, ZrClassDict* dictionary, ZrTypeMgr* types, const ZrClassId& id,
                            const ZrString& name, uint32_t diskParm, smp_io* trace, int& ret);

// The request: class id and name.
int ZrGetDescribeClassRequest(ZrZarnComJob* request, ZrClassId& id, ZrString& name);

#endif
