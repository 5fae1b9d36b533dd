// The class description stream of DescribeClass and the member flag word.
#include "zrdescribeclass.h"

#include <cstdio>
#include <cstring>

#include "zrclassdict.h"
#include "zrconsole.h"
#include "zrdictcodes.h"
#include "zrloadstate.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// Describes a class from the dictionary as a stream of values: a header, then one record for each
// member. ZrWriteClassDescription looks the class up and walks its members. For each of them
// ZrDescribeMemberType sorts the member into a ZrDescribedType, and ZrDescribeMemberFlags packs
// that into a flag word and two class ids. The first step needs the dictionary's objects, while
// the second works on the plain struct alone. A request whose class number is 0 gets a translated
// name in place of a description.
const int kNoClassDescription = -2003;  // "Cannot find a specific class description in the class dictionary."
const char kMapEntryPrefix[] = "MapEntry_";

// The error code is dropped, so callers see a failed load and a null handle alike as a null
// pointer.
ZrMetaType* Loaded(ZrMetaTypeHandle* handle) {
  int error = 0;
  return handle != nullptr ? handle->GetClassPtr(error, 1) : nullptr;
}

// The class a member names, from its link when it has one.
ZrClassId LinkedClass(ZrMember* member, const ZrClassId& fallback) {
  // The id of the resolved handle wins over the one stored in the member, which serves only while
  // there is no handle.
  if (ZrMetaTypeHandle* handle = member->GetResolvedType()) return handle->GetOwnClassId();
  return fallback;
}

// The part of the mapping that a member of a map entry shares with any
// member: basic, reference or class.
void SimpleKind(ZrMember* member, ZrTypeMgr* types, ZrDescribedType::Kind& kind, char& basicType, bool& variable,
                ZrClassId& classId) {
  // A member that matches none of the casts leaves all outputs as they were, so the caller must
  // pass them in with defaults. Without a type manager, variable is not set for a basic type
  // either way but becomes false.
  if (auto* basic = dynamic_cast<ZrTypeMember*>(member)) {
    kind = ZrDescribedType::kBasic;
    basicType = basic->GetTypeId();
    variable = types != nullptr && types->IsFixed(basicType) == 0;
  } else if (auto* reference = dynamic_cast<ZrOnDemandMember*>(member)) {
    kind = ZrDescribedType::kReference;
    classId = LinkedClass(member, reference->GetLinkOdReg());
  } else if (auto* embedded = dynamic_cast<ZrClassMember*>(member)) {
    kind = ZrDescribedType::kClass;
    classId = LinkedClass(member, embedded->GetLinkOdReg());
  } else if (auto* container = dynamic_cast<ZrContainerMember*>(member)) {
    // Another type that names a class.
    kind = ZrDescribedType::kClass;
    // Only the parts of a map entry get here, since ZrDescribeMemberType handles a container
    // member itself.
    classId = LinkedClass(member, container->GetLinkOdReg());
  }
}

// The key's bits go in with shift 0 and the value's with shift 4, so both share one set of
// constants. Bits are only ever added, never cleared.
void PutBits(uint32_t& flags, const ZrDescribedType::EntryMember& member, int shift) {
  switch (member.kind) {
    case ZrDescribedType::kBasic:
      flags |= ZR_DESCRIBE_KEY_BASIC << shift;
      if (member.variable) flags |= ZR_DESCRIBE_KEY_VARIABLE << shift;
      break;
    case ZrDescribedType::kReference:
      flags |= (ZR_DESCRIBE_KEY_REFERENCE | ZR_DESCRIBE_KEY_VARIABLE) << shift;
      break;
    case ZrDescribedType::kClass:
      flags |= ZR_DESCRIBE_KEY_CLASS << shift;
      break;
    default:
      break;
  }
}

ZrClassId EntryClassId(const ZrDescribedType::EntryMember& member) {
  // A basic type has no class, so its type code takes the class number's place, with 0 beside it.
  // The cast to unsigned keeps codes above 127 from turning negative.
  if (member.kind == ZrDescribedType::kBasic) return ZrClassId(static_cast<unsigned char>(member.basicType), 0);
  return member.classId;
}

}  // namespace

uint32_t ZrDescribeMemberFlags(const ZrDescribedType& type, ZrClassId& first, ZrClassId& second) {
  uint32_t flags = 0;
  first = ZrClassId();
  second = ZrClassId();
  switch (type.kind) {
    case ZrDescribedType::kBasic:
      flags = ZR_DESCRIBE_BASIC;
      first = ZrClassId(static_cast<unsigned char>(type.basicType), 0);
      if (type.variable) flags |= ZR_DESCRIBE_VARIABLE;
      return flags;
    case ZrDescribedType::kReference:
      first = type.classId;
      return ZR_DESCRIBE_REFERENCE | ZR_DESCRIBE_VARIABLE;
    case ZrDescribedType::kClass:
      first = type.classId;
      return ZR_DESCRIBE_CLASS;
    case ZrDescribedType::kCollection:
      break;
    default:
      return 0;
  }
  // Every collection counts as variable, whatever its elements are.
  flags = ZR_DESCRIBE_COLLECTION | ZR_DESCRIBE_VARIABLE;
  if (type.elementKindField == 1) flags |= ZR_DESCRIBE_KIND_ONE;
  switch (type.element) {
    case ZrDescribedType::kClassReference:
    case ZrDescribedType::kClassElement:
      flags |= ZR_DESCRIBE_CLASS;
      first = type.elementClass;
      break;
    case ZrDescribedType::kMapElement: {
      flags |= ZR_DESCRIBE_REFERENCE;
      const char* name = type.entryClassName.StrGet();
      // Both the prefix and exactly two members are needed. Otherwise the element is reported as a
      // reference to elementClass, without the map entry bit.
      const bool entry = name != nullptr && std::strncmp(name, kMapEntryPrefix, sizeof kMapEntryPrefix - 1) == 0 &&
                         type.entryMembers.size() == 2;
      if (!entry) {
        first = type.elementClass;
        break;
      }
      flags |= ZR_DESCRIBE_MAP_ENTRY;
      // Members are told apart by name, so their order in the entry class does not matter.
      for (const ZrDescribedType::EntryMember& member : type.entryMembers) {
        const char* memberName = member.name.StrGet() != nullptr ? member.name.StrGet() : "";
        if (std::strcmp(memberName, "key") == 0) {
          PutBits(flags, member, 0);
          first = EntryClassId(member);
          // The low byte of the key's offset fills bits 16 to 23 and the value's bits 24 to 31.
          // Offsets 4 and 12 give 0x0C040000.
          flags |= (member.offset & 0xFF) << 16;
        } else if (std::strcmp(memberName, "value") == 0) {
          PutBits(flags, member, 4);
          second = EntryClassId(member);
          flags |= (member.offset & 0xFF) << 24;
        }
      }
      break;
    }
    case ZrDescribedType::kBasicElement:
      flags |= ZR_DESCRIBE_BASIC;
      first = ZrClassId(static_cast<unsigned char>(type.elementBasic), 0);
      break;
    default:
      break;
  }
  return flags;
}

void ZrDescribeMemberType(ZrMember* member, ZrClassDict* dictionary, ZrTypeMgr* types, ZrDescribedType& type) {
  (void)dictionary;
  // Clears what an earlier call left behind; entryMembers in particular would otherwise grow with
  // each use of the same struct.
  type = ZrDescribedType();
  if (member == nullptr) return;
  auto* container = dynamic_cast<ZrContainerMember*>(member);
  if (container == nullptr) {
    SimpleKind(member, types, type.kind, type.basicType, type.variable, type.classId);
    return;
  }
  type.kind = ZrDescribedType::kCollection;
  ZrMetaContainer* desc = container->GetDesc();
  if (auto* set = dynamic_cast<ZrMetaSet*>(desc)) type.elementKindField = set->GetSetType();
  if (auto* basics = dynamic_cast<ZrMetaTypeSet*>(desc)) {
    type.element = ZrDescribedType::kBasicElement;
    type.elementBasic = basics->GetTypeId();
    return;
  }
  ZrMetaTypeHandle* handle = nullptr;
  ZrClassId elementId;
  bool throughHandle = false;
  // Only these first two kinds set throughHandle, so an embedded class stays kClassElement at the
  // end even when it has a handle.
  if (auto* persistent = dynamic_cast<ZrMetaPersClassSet*>(desc)) {
    handle = persistent->GetElementHandle();
    elementId = persistent->GetElementClassId();
    throughHandle = true;
  } else if (auto* onDemand = dynamic_cast<ZrMetaOnDemandSet*>(desc)) {
    handle = onDemand->GetElementHandle();
    elementId = onDemand->GetElementClassId();
    throughHandle = true;
  } else if (auto* embedded = dynamic_cast<ZrMetaNonPersClassSet*>(desc)) {
    handle = embedded->GetElementHandle();
    elementId = embedded->GetElementClassId();
  } else {
    return;
  }
  if (handle != nullptr) elementId = handle->GetOwnClassId();
  // Set before the map test, because ZrDescribeMemberFlags falls back to it when a map entry does
  // not turn out to have two members.
  type.elementClass = elementId;
  // The class has to be loaded to learn its name. If that fails, the name stays null and the
  // element is treated as an ordinary class.
  auto* entry = dynamic_cast<ZrMetaClass*>(Loaded(handle));
  const char* entryName = entry != nullptr ? entry->GetName().StrGet() : nullptr;
  if (entryName != nullptr && std::strncmp(entryName, kMapEntryPrefix, sizeof kMapEntryPrefix - 1) == 0) {
    // A map: its entries' key and value members.
    type.element = ZrDescribedType::kMapElement;
    type.entryClassName = entry->GetName();
    for (uint32_t i = 0; i < entry->GetNumMember(); ++i) {
      ZrMember* part = nullptr;
      if (entry->GetMember(part, static_cast<long>(i), ZrSTART) != 0 || part == nullptr) continue;
      ZrDescribedType::EntryMember described;
      described.name = part->GetName();
      SimpleKind(part, types, described.kind, described.basicType, described.variable, described.classId);
      ZrMemberParam* param = nullptr;
      if (entry->GetMemberParamOf(param, entry->GetMemberId(static_cast<unsigned short>(i))) == 0 &&
          param != nullptr)
        described.offset = param->GetOffset();
      type.entryMembers.push_back(described);
    }
    return;
  }
  type.element = throughHandle && handle != nullptr ? ZrDescribedType::kClassReference : ZrDescribedType::kClassElement;
}

int ZrGetDescribeClassRequest(ZrZarnComJob* request, ZrClassId& id, ZrString& name) {
  int result = request->GetData(&id, kZrTypeClassId, 1);
  if (result == 0) result = request->GetData(&name, kZrTypeString, 1);
  return result;
}

// Two results are kept apart: the return value reports a failure while writing the reply, and ret
// a failed lookup. When a lookup fails the function returns 0 with nothing written, so the caller
// must check ret as well.
int ZrWriteClassDescription(ZrZarnComJob* reply, ZrClassDict* dictionary, ZrTypeMgr* types, const ZrClassId& id,
                            const ZrString& name, uint32_t diskParm, smp_io* trace, int& ret) {
  ret = 0;
  if (dictionary == nullptr) {
    ret = kNoClassDescription;
    return 0;
  }
  // 1. A name translation.
  if (id.number == 0) {
    // The version chooses the direction of the translation: nonzero asks for the alias of name, 0
    // for the ZARN name.
    ZrString translated;
    ret = id.version != 0 ? dictionary->GetAliasClassName(name, ZrOdmgAliasKind(), translated)
                          : dictionary->GetZARNClassName(name, ZrOdmgAliasKind(), translated);
    if (ret < 0) return 0;
    if (trace != nullptr) {
      char line[600];
      // The buffer cuts off long names in the trace only; the reply carries the full string.
      std::snprintf(line, sizeof line, "%s --> %s\n", name.StrGet() != nullptr ? name.StrGet() : "",
                    translated.StrGet() != nullptr ? translated.StrGet() : "");
      *trace << line;
    }
    return reply->PutData(&translated, kZrTypeString, 1);
  }
  // 2. The class description.
  ZrMetaType* desc = nullptr;
  if (dictionary->GetDesc(desc, id) != 0 || desc == nullptr) {
    ret = kNoClassDescription;
    return 0;
  }
  auto* cls = dynamic_cast<ZrMetaClass*>(desc);
  const ZrClassId own = desc->GetOwnHandle() != nullptr ? desc->GetOwnHandle()->GetOwnClassId() : ZrInvalidClassId();
  const uint32_t zero = 0;
  // A type that is not a class has no members and gets just the header. The count goes out before
  // the records, so the loop must write exactly that many.
  const int32_t count = cls != nullptr ? static_cast<int32_t>(cls->GetNumMemberParam()) : 0;
  int result = reply->PutData(&own, kZrTypeClassId, 1);
  if (result == 0) result = reply->PutData(&desc->GetName(), kZrTypeString, 1);
  if (result == 0) result = reply->PutData(&zero, kZrTypeDWord, 1);
  if (result == 0) result = reply->PutData(&count, kZrTypeLong, 1);
  if (result != 0) return result;
  ZrString idText;
  if (trace != nullptr) {
    own.PrintToZrString(idText, "(%Cv%V)");
    char line[600];
    std::snprintf(line, sizeof line, "%s : %s %lx\n", idText.StrGet() != nullptr ? idText.StrGet() : "",
                  desc->GetName().StrGet() != nullptr ? desc->GetName().StrGet() : "", 0ul);
    *trace << line;
  }
  for (int32_t i = 0; i < count && result == 0; ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, i, ZrSTART) != 0 || param == nullptr) {
      // Skipping the member would leave fewer records than the count announced, so a missing one
      // ends the description with an error. The header is already in the reply by then.
      result = ERR_ZR_INTERNAL;
      break;
    }
    ZrMember* member = param->GetMember();
    ZrDescribedType type;
    ZrDescribeMemberType(member, dictionary, types, type);
    ZrClassId first, second;
    const int32_t flags = static_cast<int32_t>(ZrDescribeMemberFlags(type, first, second));
    // Positions are the member's offset moved by diskParm: offset 8 with a diskParm of 4 is sent
    // as 12.
    const int32_t position = static_cast<int32_t>(param->GetOffset() + diskParm);
    // A parameter without a member still gets its record, with an empty name, so the count stays
    // right.
    const ZrString memberName = member != nullptr ? member->GetName() : ZrString("");
    result = reply->PutData(&position, kZrTypeLong, 1);
    if (result == 0) result = reply->PutData(&memberName, kZrTypeString, 1);
    if (result == 0) result = reply->PutData(&flags, kZrTypeLong, 1);
    if (result == 0) result = reply->PutData(&first, kZrTypeClassId, 1);
    if (result == 0) result = reply->PutData(&second, kZrTypeClassId, 1);
    // The line is traced only once the whole record has been written, so a record that failed does
    // not show up.
    if (trace != nullptr && result == 0) {
      ZrString firstText, secondText;
      first.PrintToZrString(firstText, "(%Cv%V)");
      second.PrintToZrString(secondText, "(%Cv%V)");
      char line[700];
      std::snprintf(line, sizeof line, "  %lu @ %lu : %8.8lx %s,%s (%s)\n", static_cast<unsigned long>(i),
                    static_cast<unsigned long>(position), static_cast<unsigned long>(static_cast<uint32_t>(flags)),
                    firstText.StrGet() != nullptr ? firstText.StrGet() : "",
                    secondText.StrGet() != nullptr ? secondText.StrGet() : "",
                    memberName.StrGet() != nullptr ? memberName.StrGet() : "");
      *trace << line;
    }
  }
  return result;
}
