// Schema comparison of a stored description (the receiver) with a candidate
// of the same type name: same description (2021), a changed description of
// the same class (2020) or a different class (2019), with change flags
// ORed into the caller's word. The class rules walk bases and members
// positionally with a name search behind; the persistent-class rule matches
// index descriptions by name and logs the index and extent work of the
// change into the dictionary's update log.
#include "zrsamedesc.h"

#include <cstring>
#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrupdatelog.h"

namespace {

// Compares two class descriptions by recursion: a class compares its base entries and members,
// these link and compare the types they refer to, and those can be classes again. The levels OR
// their flags into the caller's word and mostly derive their answer from whether that word
// changed. The comparison is not read-only: it links unresolved entries, can mark the stored
// persistent class and can append work to the stored class's dictionary log. The index step must
// come last, because it reads the flags that the extent, base and member steps left behind.
// SameInheritance is a separate walk over the base chains that sets no flags.
const char kDefaultService[] = "MIM-Index-Service";

// The same kind: equal class identifiers of the two description objects.
bool SameKind(const ZrObject* a, const ZrObject* b) {
  // Number and version must both agree, so equal numbers with different versions are not the same
  // kind.
  const ZrClassId& x = a->GetClassIdentifier().GetLocalClassId();
  const ZrClassId& y = b->GetClassIdentifier().GetLocalClassId();
  return x.number == y.number && x.version == y.version;
}

bool SameText(const ZrString& a, const ZrString& b) { return std::strcmp(a.StrGet(), b.StrGet()) == 0; }
bool SameText(const char* a, const char* b) {
  // A null text counts as empty, so null and an empty text compare as equal.
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// The common rule's last step: a comparison that would answer "same" while
// the word changed answers "changed".
int Common(int result, unsigned short entryWord, unsigned short word) {
  // With an entry word of 0 and a word of ZR_CHG_LAYOUT, ZR_SAME_DESC turns into ZR_CHANGED_DESC.
  // Other results, errors included, pass through as they are.
  return result == ZR_SAME_DESC && word != entryWord ? ZR_CHANGED_DESC : result;
}

// The change flags in the high byte of a description's attribute word,
// without the "changed" mark.
unsigned short HighByteFlags(const ZrMetaType* desc) {
  // An attribute word of 0x4300 gives 0x43 after the shift and 0x03 once the mark 0x40 is cleared.
  // The result can be ORed straight into a change word.
  return static_cast<unsigned short>((desc->GetAttributes() >> 8) & 0xFF & ~0x40);
}

void Log(ZrClassDict* dict, uint16_t code, uint16_t number, const ZrString& service, const ZrString& index) {
  // Without a dictionary the log entry is dropped; the change flags are set by the callers and do
  // not depend on it.
  if (dict == nullptr) return;
  ZrUpdateLogEntry entry(code, number, service, index);
  dict->AppendUpdateLog(&entry);  // the append's result is not kept
}

// Null when the entry is unresolved or its description is not a class, so callers have to allow
// for null even after a link.
ZrMetaClass* BaseOf(ZrInherit* inherit) {
  ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

// Links an entry whose base is not resolved, in the database of `owner`
// when it belongs to none; the link's answer (0 when nothing was to do).
int LinkEntry(ZrInherit* inherit, ZrBase* owner) {
  // An entry that is already resolved is left as it is, so repeated calls cost nothing and keep
  // the existing base handle.
  if (inherit->GetBaseHandle() != nullptr) return 0;
  if (inherit->GetBase() == nullptr && owner != nullptr) inherit->Assign(owner, nullptr);
  return inherit->Link(0);
}

// The same for a member; members are linked in the stored member's
// database.
int LinkMember(ZrMember* member, ZrBase* owner) {
  if (member->GetResolvedType() != nullptr) return 0;
  if (member->GetBase() == nullptr && owner != nullptr) member->Assign(owner, nullptr);
  return member->Link(0);
}

ZrString DefaultAsEmpty(const ZrString& service) {
  // An index that names the default service and one with an empty service name thus count as being
  // in the same service, and moving between the two spellings is no change.
  return SameText(service.StrGet(), kDefaultService) ? ZrString("") : service;
}

// The service of an index description as the comparison writes it: the
// default service is empty.
ZrString ServiceOf(ZrIndexDesc* index) {
  ZrIdxDesc* definition = index->GetDesc();
  return definition != nullptr ? DefaultAsEmpty(definition->GetServiceName()) : ZrString("");
}

// The member named `name` declared by the class or, depth first, by its
// bases; null without one.
ZrMember* MemberNamed(ZrMetaClass* cls, const ZrString& name) {
  if (cls == nullptr) return nullptr;
  // The class's own members are searched first, so a member declared here hides one of the same
  // name in a base. Among the bases the earlier entry wins, together with everything above it.
  for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
    ZrMember* member = nullptr;
    if (cls->GetMember(member, static_cast<long>(i), ZrSTART) == 0 && member != nullptr &&
        SameText(member->GetName(), name))
      return member;
  }
  for (uint32_t i = 0; i < cls->GetNumInherit(); ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) continue;
    // The link's answer is not needed: if the base stays unresolved, BaseOf gives null and the
    // recursion finds nothing in it.
    LinkEntry(inherit, cls->GetBase());
    if (ZrMember* found = MemberNamed(BaseOf(inherit), name)) return found;
  }
  return nullptr;
}

// A failed read becomes null, which lets the walks below skip the position instead of handling an
// error code. MemberAt and IndexAt follow the same rule.
ZrInherit* InheritAt(ZrMetaClass* cls, uint32_t i) {
  ZrInherit* inherit = nullptr;
  return cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) == 0 ? inherit : nullptr;
}

ZrMember* MemberAt(ZrMetaClass* cls, uint32_t i) {
  ZrMember* member = nullptr;
  return cls->GetMember(member, static_cast<long>(i), ZrSTART) == 0 ? member : nullptr;
}

ZrIndexDesc* IndexAt(ZrMetaPersClass* cls, uint32_t i) {
  ZrIndexDesc* index = nullptr;
  return cls->GetIdxDesc(index, static_cast<long>(i), ZrSTART) == 0 ? index : nullptr;
}

// The position of the index description named `name`, -1 without one.
long IndexNamed(ZrMetaPersClass* cls, const ZrString& name) {
  // The first match wins, and the position is returned as a long so that -1 stays distinct from
  // position 0.
  for (uint32_t i = 0; i < cls->GetNumIdxDescs(); ++i) {
    ZrIndexDesc* index = IndexAt(cls, i);
    if (index != nullptr && SameText(index->GetIndexName(), name)) return static_cast<long>(i);
  }
  return -1;
}

// Class rule, step 2: the extent switched on or off.
void CompareExtent(ZrMetaClass* stored, ZrMetaClass* candidate, unsigned short& local) {
  // The exclusive or leaves the bit set only when exactly one of the two classes has no extent; if
  // both or neither have one there is nothing to do.
  if (((stored->GetClassAttributes() ^ candidate->GetClassAttributes()) & ZR_CLASS_NO_EXTENT) == 0) return;
  local |= ZR_CHG_INDEX;
  // The attribute is a negative one: a clear bit means that the stored class has an extent, which
  // the candidate therefore removes.
  bool hadExtent = (stored->GetClassAttributes() & ZR_CLASS_NO_EXTENT) == 0;
  Log(stored->GetDictionary(), hadExtent ? ZR_UPD_REMOVE_EXTENT : ZR_UPD_NEW_EXTENT, stored->GetClassId().number,
      ZrString(""), ZrString(""));
}

// Class rule, step 3: the base entries, walked in stored order with a
// position counter into the candidate's list; entries that do not match in
// place are searched by name. Every candidate entry left unmatched was
// added, wherever it stands.
void CompareBases(ZrMetaClass* stored, ZrMetaClass* candidate, unsigned short& local) {
  bool persistent = stored->Cast2ZrMetaPersClass() != nullptr;
  ZrClassDict* dict = stored->GetDictionary();
  uint32_t storedCount = stored->GetNumInherit();
  uint32_t candidateCount = candidate->GetNumInherit();
  if (storedCount != candidateCount) local |= ZR_CHG_HIERARCHY;
  // Marks the candidate entries already paired with a stored one. The search step skips them, and
  // the last loop takes whatever is still unmarked as added.
  std::vector<bool> matched(candidateCount, false);
  uint32_t counter = 0;
  bool positional = true;
  for (uint32_t i = 0; i < storedCount; ++i) {
    ZrInherit* entry = InheritAt(stored, i);
    if (entry == nullptr) continue;
    unsigned short entryWord = 0;
    if (positional) {
      // In-place matching, then searching: with stored bases A, B, C and candidate bases A, C, A
      // matches in place, B fails against C and is found nowhere, and C is found by the search at
      // position 1. Positional matching then resumes at position 2.
      ZrInherit* other = counter < candidateCount ? InheritAt(candidate, counter) : nullptr;
      if (other != nullptr) {
        if (entry->SameDescription(other, entryWord) != ZR_DIFFERENT_DESC) {
          matched[counter++] = true;
          local |= entryWord;
          continue;
        }
        // A mismatch in place means at least a different order of the bases, which moves their
        // data even if the search finds the entry elsewhere.
        entryWord |= ZR_CHG_LAYOUT;
      }
      // Stays off until a search succeeds. After a removed base the counter has no known partner,
      // so the next stored entry goes straight to the search.
      positional = false;
    }
    // The search step.
    uint32_t j = 0;
    for (; j < candidateCount; ++j) {
      ZrInherit* other = matched[j] ? nullptr : InheritAt(candidate, j);
      // Kind and name are the first tests of the entry's SameDescription too, so an entry found
      // here can only come out as different because of its base class.
      if (other != nullptr && SameKind(entry, other) && SameText(entry->GetBaseName(), other->GetBaseName())) break;
    }
    if (j < candidateCount) {
      matched[j] = true;
      positional = true;
      counter = j + 1;
      // This is also where an entry lands that has the right name in place but a different base
      // class: the in-place test refused it, the search finds it again, and it is recorded here as
      // a changed base.
      if (entry->SameDescription(InheritAt(candidate, j), entryWord) == ZR_DIFFERENT_DESC)
        entryWord |= ZR_CHG_BASE | ZR_CHG_LAYOUT | (persistent ? ZR_CHG_INDEX : 0);
    } else {
      // The stored base is gone from the candidate.
      entryWord |= ZR_CHG_HIERARCHY | ZR_CHG_LAYOUT;
      if (persistent) {
        entryWord |= ZR_CHG_INDEX;
        // The base must be resolved before its extent and indexes can be logged; an entry that
        // stays unresolved yields a null base, for which nothing is logged.
        LinkEntry(entry, stored->GetBase());
        // The candidate is passed as the class to test, so a base it still inherits by another
        // path is not logged.
        LogBaseClassUpdates(dict, candidate, BaseOf(entry));
      }
    }
    local |= entryWord;
  }
  for (uint32_t j = 0; j < candidateCount; ++j) {
    if (matched[j]) continue;
    ZrInherit* added = InheritAt(candidate, j);
    if (added == nullptr) continue;
    local |= ZR_CHG_HIERARCHY | ZR_CHG_LAYOUT;
    if (persistent) {
      local |= ZR_CHG_INDEX;
      // The candidate may not belong to a database yet; its added entry is then linked in the
      // stored class's database.
      LinkEntry(added, candidate->GetBase() != nullptr ? candidate->GetBase() : stored->GetBase());
      // Mirror of the removal case: the stored class is tested, so a base it already had
      // indirectly causes no work.
      LogBaseClassUpdates(dict, stored, BaseOf(added));
    }
  }
}

// Class rule, step 4: the members, positionally with a name search behind.
void CompareMembers(ZrMetaClass* stored, ZrMetaClass* candidate, unsigned short& local) {
  uint32_t storedCount = stored->GetNumMember();
  uint32_t candidateCount = candidate->GetNumMember();
  // Together with the in-place mismatch below this covers added members, for which there is no
  // separate pass: if the counts are equal, an added member displaces a stored one and the
  // mismatch sets the same flag.
  if (storedCount != candidateCount) local |= ZR_CHG_LAYOUT;
  uint32_t counter = 0;
  bool positional = true;
  for (uint32_t i = 0; i < storedCount; ++i) {
    ZrMember* member = MemberAt(stored, i);
    if (member == nullptr) continue;
    unsigned short memberWord = 0;
    if (positional) {
      ZrMember* other = counter < candidateCount ? MemberAt(candidate, counter) : nullptr;
      if (other != nullptr) {
        // Names, kinds and types are judged by the member itself; flags such as ZR_CHG_COMPATIBLE
        // are taken over even when the member matches in place.
        if (member->SameDescription(other, memberWord) != ZR_DIFFERENT_DESC) {
          ++counter;
          local |= memberWord;
          continue;
        }
        // Stored a, b against candidate b, a: a fails in place and gets the layout flag, is found
        // at position 1, and b is then found by a search of its own. The class ends with
        // ZR_CHG_LAYOUT although both members exist on both sides.
        memberWord |= ZR_CHG_LAYOUT;
      }
      positional = false;
    }
    // Searches the whole candidate list by name alone. A member of the same name but another kind
    // is found as well and then compares as different, which gives the layout flag.
    for (uint32_t j = 0; j < candidateCount; ++j) {
      ZrMember* other = MemberAt(candidate, j);
      if (other == nullptr || !SameText(member->GetName(), other->GetName())) continue;
      positional = true;
      counter = j + 1;
      // A fresh word keeps the flags of a refused comparison out of the result; only the layout
      // flag is recorded for it.
      unsigned short word = 0;
      if (member->SameDescription(other, word) == ZR_DIFFERENT_DESC)
        memberWord |= ZR_CHG_LAYOUT;
      else
        memberWord |= word;
      break;
    }
    local |= memberWord;
  }
}

// The index rule's entry test: every member named by a member or class
// entry compares, in the stored and the candidate class, as unchanged or
// compatibly changed.
bool EntryMembersUnchanged(ZrIdxEntry* entry, ZrMetaClass* stored, ZrMetaClass* candidate) {
  // No entry means no member that could have changed.
  if (entry == nullptr) return true;
  // A compound entry is unchanged only if its components are; the first changed one decides.
  if (auto* compound = dynamic_cast<ZrIdxCompoundEntry*>(entry)) {
    for (uint32_t i = 0; i < compound->GetNumEntry(); ++i) {
      ZrIdxEntry* component = nullptr;
      if (compound->Get(component, static_cast<long>(i), ZrSTART) == 0 &&
          !EntryMembersUnchanged(component, stored, candidate))
        return false;
    }
    return true;
  }
  const ZrString* name = nullptr;
  if (auto* member = dynamic_cast<ZrIdxMemberEntry*>(entry)) name = &member->GetMemberName();
  if (auto* cls = dynamic_cast<ZrIdxClassEntry*>(entry)) name = &cls->GetMemberName();
  // Entries that are neither member nor class entries name no member here and do not force a
  // rebuild by this test.
  if (name == nullptr) return true;
  ZrMember* old = MemberNamed(stored, *name);
  ZrMember* now = MemberNamed(candidate, *name);
  // A name missing on either side is not judged here; a member added or removed shows up in
  // CompareMembers.
  if (old == nullptr || now == nullptr) return true;
  unsigned short word = 0;
  int result = old->SameDescription(now, word);
  // The word must hold the compatible flag alone: ZR_CHG_COMPATIBLE together with ZR_CHG_LAYOUT
  // fails the test and leads to a rebuild of the index.
  return result != ZR_DIFFERENT_DESC && (word == 0 || word == ZR_CHG_COMPATIBLE);
}

// Persistent-class rule, steps 3 to 5.
void CompareIndexes(ZrMetaPersClass* stored, ZrMetaPersClass* candidate, unsigned short& changes) {
  ZrClassDict* dict = stored->GetDictionary();
  uint16_t number = stored->GetClassId().number;
  bool outOfOrder = false;
  for (uint32_t p = 0; p < candidate->GetNumIdxDescs(); ++p) {
    ZrIndexDesc* index = IndexAt(candidate, p);
    if (index == nullptr) continue;
    ZrString service = ServiceOf(index);
    // Indexes are paired by name, not by position, so a mere reordering is not taken for a removal
    // and an addition.
    long at = IndexNamed(stored, index->GetIndexName());
    if (at < 0) {
      changes |= ZR_CHG_INDEX;
      Log(dict, ZR_UPD_NEW_INDEX, number, service, index->GetIndexName());
      continue;
    }
    // Position only matters if nothing else about the indexes changed; it is remembered here and
    // used after both loops.
    if (static_cast<uint32_t>(at) != p) outOfOrder = true;
    ZrIndexDesc* old = IndexAt(stored, static_cast<uint32_t>(at));
    bool unchanged = ZrSameIndexDesc(old, index) == ZR_SAME_DESC;
    // Equal index descriptions are not enough: if the type of a key member changed, the stored
    // keys no longer fit although the index itself reads the same.
    if (unchanged && old->GetDesc() != nullptr) {
      ZrIdxEntry* entry = nullptr;
      if (old->GetDesc()->GetIdxEntry(entry) == 0) unchanged = EntryMembersUnchanged(entry, stored, candidate);
    }
    if (unchanged) continue;
    changes |= ZR_CHG_INDEX;
    ZrString oldService = ServiceOf(old);
    // An index that moved to another service is logged twice: removed under the old service, then
    // rebuilt under the new one. Within the same service the rebuild entry alone is logged.
    if (!SameText(oldService, service)) Log(dict, ZR_UPD_REMOVE_INDEX, number, oldService, index->GetIndexName());
    Log(dict, ZR_UPD_REBUILD_INDEX, number, service, index->GetIndexName());
  }
  // The first loop walks the candidate's indexes and cannot notice those that exist only in the
  // stored class; these are logged as removed here.
  for (uint32_t s = 0; s < stored->GetNumIdxDescs(); ++s) {
    ZrIndexDesc* old = IndexAt(stored, s);
    if (old == nullptr || IndexNamed(candidate, old->GetIndexName()) >= 0) continue;
    changes |= ZR_CHG_INDEX;
    Log(dict, ZR_UPD_REMOVE_INDEX, number, ServiceOf(old), old->GetIndexName());
  }
  // The word also carries index flags from the extent and base steps, so a change found there
  // suppresses the reordering too. Past this line both classes have the same index names.
  if ((changes & ZR_CHG_INDEX) != 0 || !outOfOrder) return;
  // The candidate's list into stored order; stored position 0 stays in
  // front.
  std::vector<ZrIndexDesc*> moved;
  // Walks backwards and stops after position 1. For stored A, B, C and candidate C, A, B it
  // removes C, then B, which leaves A; appending in reverse order of removal gives A, B, C.
  for (uint32_t s = stored->GetNumIdxDescs(); s-- > 1;) {
    ZrIndexDesc* old = IndexAt(stored, s);
    long at = old != nullptr ? IndexNamed(candidate, old->GetIndexName()) : -1;
    if (at < 0) continue;
    ZrIndexDesc* index = IndexAt(candidate, static_cast<uint32_t>(at));
    if (candidate->IdxDescs().Remove(index) == 0) moved.push_back(index);
  }
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) candidate->AppendIdxDesc(*it);
}

}  // namespace

// ---- Index descriptions

int ZrSameIdxEntry(ZrIdxEntry* stored, ZrIdxEntry* candidate) {
  if (stored == nullptr || candidate == nullptr) return ZR_CHANGED_DESC;
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  if (!SameKind(stored, candidate)) return ZR_CHANGED_DESC;
  short a = stored->GetSignificance(), b = candidate->GetSignificance();
  if (a != 0 && b != 0 && a != b) return ZR_CHANGED_DESC;
  const uint16_t flags = ZR_KEY_UNIQUE | ZR_KEY_CODESET | ZR_KEY_DESCENDING;
  if (((stored->GetKeyFlags() ^ candidate->GetKeyFlags()) & flags) != 0) return ZR_CHANGED_DESC;
  if (auto* member = dynamic_cast<ZrIdxMemberEntry*>(stored)) {
    auto* other = static_cast<ZrIdxMemberEntry*>(candidate);
    return SameText(member->GetMemberName(), other->GetMemberName()) ? ZR_SAME_DESC : ZR_CHANGED_DESC;
  }
  if (auto* cls = dynamic_cast<ZrIdxClassEntry*>(stored)) {
    auto* other = static_cast<ZrIdxClassEntry*>(candidate);
    if (!SameText(cls->GetMemberName(), other->GetMemberName())) return ZR_CHANGED_DESC;
    if (cls->GetSubEntry() == nullptr && other->GetSubEntry() == nullptr) return ZR_SAME_DESC;
    return ZrSameIdxEntry(cls->GetSubEntry(), other->GetSubEntry());
  }
  if (auto* compound = dynamic_cast<ZrIdxCompoundEntry*>(stored)) {
    auto* other = static_cast<ZrIdxCompoundEntry*>(candidate);
    if (compound->GetNumEntry() != other->GetNumEntry()) return ZR_CHANGED_DESC;
    for (uint32_t i = 0; i < compound->GetNumEntry(); ++i) {
      ZrIdxEntry* x = nullptr;
      ZrIdxEntry* y = nullptr;
      compound->Get(x, static_cast<long>(i), ZrSTART);
      other->Get(y, static_cast<long>(i), ZrSTART);
      int result = ZrSameIdxEntry(x, y);
      if (result != ZR_SAME_DESC) return result;
    }
    return ZR_SAME_DESC;
  }
  if (auto* text = dynamic_cast<ZrIdxFulltextEntry*>(stored)) {
    auto* other = static_cast<ZrIdxFulltextEntry*>(candidate);
    if (!SameText(text->GetMemberName(), other->GetMemberName())) return ZR_CHANGED_DESC;
    if (text->Parameters().GetNum() != other->Parameters().GetNum()) return ZR_CHANGED_DESC;
    for (uint32_t i = 0; i < text->Parameters().GetNum(); ++i) {
      const ZrString *n1 = nullptr, *v1 = nullptr, *n2 = nullptr, *v2 = nullptr;
      text->Parameters().Element(i, n1, v1);
      other->Parameters().Element(i, n2, v2);
      if (n1 == nullptr || n2 == nullptr || v1 == nullptr || v2 == nullptr) {
        if (n1 != n2 || v1 != v2) return ZR_CHANGED_DESC;
        continue;
      }
      if (!SameText(*n1, *n2) || !SameText(*v1, *v2)) return ZR_CHANGED_DESC;
    }
  }
  return ZR_SAME_DESC;
}

int ZrSameIdxDesc(ZrIdxDesc* stored, ZrIdxDesc* candidate) {
  if (stored == nullptr || candidate == nullptr || !SameKind(stored, candidate)) return ZR_DIFFERENT_DESC;
  // Tested before the index name, so two definitions that differ in both names answer
  // ZR_CHANGED_DESC and not ZR_DIFFERENT_DESC.
  if (!SameText(stored->GetClassName(), candidate->GetClassName())) return ZR_CHANGED_DESC;
  if (!SameText(stored->GetIndexName(), candidate->GetIndexName())) return ZR_DIFFERENT_DESC;
  // An index moved to another service is a changed index.
  if (!SameText(DefaultAsEmpty(stored->GetServiceName()), DefaultAsEmpty(candidate->GetServiceName())))
    return ZR_CHANGED_DESC;
  ZrIdxEntry* a = nullptr;
  ZrIdxEntry* b = nullptr;
  // A definition whose key entry cannot be read is reported as changed, which makes CompareIndexes
  // rebuild the index.
  if (stored->GetIdxEntry(a) != 0 || a == nullptr || candidate->GetIdxEntry(b) != 0 || b == nullptr)
    return ZR_CHANGED_DESC;
  return ZrSameIdxEntry(a, b);
}

int ZrSameIndexDesc(ZrIndexDesc* stored, ZrIndexDesc* candidate) {
  if (stored == nullptr || candidate == nullptr || !SameKind(stored, candidate) ||
      !SameText(stored->GetIndexName(), candidate->GetIndexName()))
    return ZR_DIFFERENT_DESC;
  // A definition missing on either side makes ZrSameIdxDesc answer ZR_DIFFERENT_DESC.
  // CompareIndexes treats that like a change, since it accepts nothing but ZR_SAME_DESC as
  // unchanged.
  return ZrSameIdxDesc(stored->GetDesc(), candidate->GetDesc());
}

int LogBaseClassUpdates(ZrClassDict* dict, ZrMetaClass* cls, ZrMetaClass* base) {
  ZrMetaPersClass* persistent = base != nullptr ? base->Cast2ZrMetaPersClass() : nullptr;
  if (persistent == nullptr || cls == nullptr) return 0;
  ZrClassId id = base->GetClassId();
  // A class that still derives from the base keeps its objects in the base's extent and indexes.
  // Stopping here also skips the base's own bases, which the class then shares as well.
  if (cls->IsDerivedFrom(id, 0) == 1) return 0;
  uint16_t number = base->GetClassId().number;
  // Logged under the base's number, not the number of the class being compared, because it is the
  // base's extent that gains or loses objects.
  if ((base->GetClassAttributes() & ZR_CLASS_NO_EXTENT) == 0)
    Log(dict, ZR_UPD_REBUILD_EXTENT, number, ZrString(""), ZrString(""));
  for (uint32_t i = 0; i < persistent->GetNumIdxDescs(); ++i) {
    ZrIndexDesc* index = IndexAt(persistent, i);
    if (index == nullptr) continue;
    ZrString service = index->GetDesc() != nullptr ? index->GetDesc()->GetServiceName() : ZrString("");
    Log(dict, ZR_UPD_REBUILD_INDEX, number, service, index->GetIndexName());
  }
  // The unsigned counter is tested before it is decremented, so two entries are visited as 1, 0
  // and an empty list not at all. The recursion logs the bases further up by the same rules.
  for (uint32_t i = base->GetNumInherit(); i-- > 0;) {
    ZrInherit* inherit = InheritAt(base, i);
    if (inherit == nullptr) continue;
    LinkEntry(inherit, base->GetBase());
    LogBaseClassUpdates(dict, cls, BaseOf(inherit));
  }
  return 0;
}

// ---- Type kinds

int ZrMetaClass::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  // The steps collect their flags in a word of their own, which is merged into the caller's word
  // at the end. For a candidate of another kind or name it stays 0 and the caller's word is
  // unchanged.
  unsigned short local = 0;
  int result = ZR_DIFFERENT_DESC;
  ZrMetaClass* other = candidate != nullptr ? candidate->Cast2ZrMetaClass() : nullptr;
  if (other != nullptr && SameKind(this, other) && SameText(name_, other->name_)) {
    // Extent, then bases, then members: the two first steps append to the update log, so their
    // order is also the order of the log entries.
    CompareExtent(this, other, local);
    CompareBases(this, other, local);
    CompareMembers(this, other, local);
    result = ZR_SAME_DESC;
  }
  if (result == ZR_SAME_DESC && entryWord != local) result = ZR_CHANGED_DESC;
  changes |= local;
  return result;
}

int ZrMetaPersClass::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaClass::SameDescription(candidate, changes);
  // A null candidate is answered as different by the class rule, so the candidate can be used
  // without a test from here on.
  if (result == ZR_DIFFERENT_DESC) return result;
  if ((changes & (ZR_CHG_HIERARCHY | ZR_CHG_BASE)) != 0) {
    // Changes the stored description itself: a base-entry comparison that later meets this class
    // sees the changed mark and the recorded flags. Comparing the same pair again also logs its
    // work again, so a comparison should not be repeated just to read its answer.
    classAttr_ |= ZR_CLASS_DERIVED_REBUILD;
    attributes_ |= ZR_DESC_CHANGED;
  }
  ZrMetaPersClass* other = candidate->Cast2ZrMetaPersClass();
  // Passes the accumulated word and not a fresh one, because the reordering step depends on index
  // flags set earlier.
  if (other != nullptr) CompareIndexes(this, other, changes);
  return Common(result, entryWord, changes);
}

int ZrMetaPersContainer::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaPersClass::SameDescription(candidate, changes);
  if (result == ZR_DIFFERENT_DESC) return result;
  ZrMetaPersContainer* other = candidate->Cast2ZrMetaPersContainer();
  if (other == nullptr) return result;
  // Another element class settles the layout question, so the element is not looked up or
  // compared.
  if (!SameText(linkName_, other->linkName_)) {
    changes |= ZR_CHG_LAYOUT;
    return Common(result, entryWord, changes);
  }
  ZrMetaType* element = GetLinkDesc();
  // Links only when the element is unresolved. If that fails, or there is no dictionary to look
  // in, the answer rests on what the class rule found.
  if (element == nullptr && Link(0) >= 0) element = GetLinkDesc();
  ZrClassDict* dict = GetDictionary();
  if (element == nullptr || dict == nullptr) return Common(result, entryWord, changes);
  ZrMetaType* current = nullptr;
  ZrClassId id = element->GetClassId();
  // Looks up what the element's name stands for in the dictionary now, so an element class that
  // has changed since is noticed although both containers use the same name.
  if (dict->ResolveClassName(current, id, element->GetName(), 0) < 0 || current == nullptr)
    return ERR_ZR_NO_CLASS;
  return element->SameDescription(current, changes);
}

int ZrMetaBasicType::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaType::SameDescription(candidate, changes);
  // Anything but ZR_SAME_DESC ends here, so the cast below is reached only for a candidate that
  // the general type rule accepted.
  if (result != ZR_SAME_DESC) return result;
  if (static_cast<ZrMetaBasicType*>(candidate)->typeId_ != typeId_) changes |= ZR_CHG_LAYOUT;
  return Common(result, entryWord, changes);
}

int ZrMetaOnDemand::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaType::SameDescription(candidate, changes);
  if (result != ZR_SAME_DESC) return result;
  if (!SameText(static_cast<ZrMetaOnDemand*>(candidate)->linkName_, linkName_)) changes |= ZR_CHG_LAYOUT;
  return Common(result, entryWord, changes);
}

int ZrMetaContainer::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaType::SameDescription(candidate, changes);
  if (result != ZR_SAME_DESC) return result;
  // How the items are held is a compatible change at this level; the set kinds that embed their
  // elements add stricter tests.
  if (static_cast<ZrMetaContainer*>(candidate)->itemAccessMethod_ != itemAccessMethod_)
    changes |= ZR_CHG_COMPATIBLE;
  return Common(result, entryWord, changes);
}

int ZrMetaSet::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaContainer::SameDescription(candidate, changes);
  // Goes on after ZR_CHANGED_DESC, unlike the container rule above: a changed item access must not
  // hide a set type that changed too.
  if (result == ZR_DIFFERENT_DESC || result < 0) return result;
  if (static_cast<ZrMetaSet*>(candidate)->setType_ != setType_) changes |= ZR_CHG_COMPATIBLE;
  return Common(result, entryWord, changes);
}

int ZrMetaClassSet::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaSet::SameDescription(candidate, changes);
  if (result == ZR_DIFFERENT_DESC || result < 0) return result;
  auto* other = static_cast<ZrMetaClassSet*>(candidate);
  bool embedded = itemAccessMethod_ == ZR_BY_VALUE;
  // Elements held by value are part of the stored data, so another class changes the layout; for
  // elements held by reference the same difference is only compatible. The stored side's access
  // method decides.
  if (!SameText(linkName_, other->linkName_)) changes |= embedded ? ZR_CHG_LAYOUT : ZR_CHG_COMPATIBLE;
  if (embedded) {
    // The candidate's class identifier may not be known before it is linked. If linking fails the
    // identifiers cannot be compared, and the flags found so far give the answer.
    if (other->elementClassId_.IsUnset() && other->Link(0) < 0) return Common(result, entryWord, changes);
    bool storedSet = !elementClassId_.IsUnset() || Link(0) >= 0;
    // Catches an element class that kept its name but got a new version: version 1 against 2 is a
    // layout change.
    if (storedSet && (elementClassId_.number != other->elementClassId_.number ||
                      elementClassId_.version != other->elementClassId_.version))
      changes |= ZR_CHG_LAYOUT;
  }
  return Common(result, entryWord, changes);
}

int ZrMetaTypeSet::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaSet::SameDescription(candidate, changes);
  if (result == ZR_DIFFERENT_DESC || result < 0) return result;
  // Elements of a basic type set are written by their type identifier, so another type changes the
  // stored form.
  if (static_cast<ZrMetaTypeSet*>(candidate)->typeId_ != typeId_) changes |= ZR_CHG_LAYOUT;
  return Common(result, entryWord, changes);
}

int ZrMetaOnDemandSet::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaSet::SameDescription(candidate, changes);
  if (result == ZR_DIFFERENT_DESC || result < 0) return result;
  // Only the references are stored in such a set, so another target class is a compatible change.
  if (!SameText(static_cast<ZrMetaOnDemandSet*>(candidate)->linkName_, linkName_)) changes |= ZR_CHG_COMPATIBLE;
  return Common(result, entryWord, changes);
}

int ZrMetaContainerSet::SameDescription(ZrMetaType* candidate, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMetaSet::SameDescription(candidate, changes);
  if (result == ZR_DIFFERENT_DESC || result < 0) return result;
  // Unlike the on-demand set, another container type changes the layout.
  if (!SameText(static_cast<ZrMetaContainerSet*>(candidate)->linkName_, linkName_)) changes |= ZR_CHG_LAYOUT;
  return Common(result, entryWord, changes);
}

// ---- Inheritance chains

int ZrMetaClass::SameInheritance(ZrMetaClass* other) {
  if (other == nullptr) return ZR_DIFFERENT_DESC;
  // Chains are compared level by level and by position: the same bases in another order give
  // ZR_CHANGED_DESC. Two classes without bases are the same, which ends the recursion.
  if (GetNumInherit() != other->GetNumInherit()) return ZR_CHANGED_DESC;
  for (uint32_t i = 0; i < GetNumInherit(); ++i) {
    ZrInherit* a = InheritAt(this, i);
    ZrInherit* b = InheritAt(other, i);
    if (a == nullptr || b == nullptr) continue;
    int result = a->SameInheritance(b);
    if (result != ZR_SAME_DESC) return result;
  }
  return ZR_SAME_DESC;
}

int ZrInherit::SameInheritance(ZrInherit* other) {
  if (other == nullptr || !SameKind(this, other)) return ZR_DIFFERENT_DESC;
  // Here the whole kind_ word must be equal, while SameDescription leaves out the bit 0x40.
  if (kind_ != other->kind_ || !SameText(baseName_, other->baseName_)) return ZR_CHANGED_DESC;
  // Nothing is linked by this walk; an unresolved base on either side counts as the same once kind
  // and name agree.
  if (baseHandle_ == nullptr || other->baseHandle_ == nullptr) return ZR_SAME_DESC;
  ZrMetaClass* mine = BaseOf(this);
  ZrMetaClass* theirs = BaseOf(other);
  if (mine == nullptr || theirs == nullptr) return ERR_ZR_NO_CLASS;
  return mine->SameInheritance(theirs);
}

// ---- Base-class entries

int ZrInherit::SameDescription(ZrInherit* other, unsigned short& changes) {
  if (other == nullptr || !SameKind(this, other) || !SameText(baseName_, other->baseName_))
    return ZR_DIFFERENT_DESC;
  unsigned short entryWord = changes;
  unsigned short local = 0;
  int result = ZR_SAME_DESC;
  // The bit 0x40 does not count: 0x01 against 0x41 differs only in that bit and sets no flag,
  // while 0x01 against 0x02 sets both.
  if (((kind_ ^ other->kind_) & ~0x40) != 0) local |= ZR_CHG_INDEX | ZR_CHG_LAYOUT;
  // Both entries are linked in the stored entry's database, the candidate first. If either link
  // fails, only the difference in kind_ is judged.
  bool linked = LinkEntry(other, GetBase()) >= 0 && LinkEntry(this, GetBase()) >= 0;
  if (linked) {
    ZrMetaClass* mine = BaseOf(this);
    ZrMetaClass* theirs = BaseOf(other);
    if (mine == nullptr || theirs == nullptr) return ERR_ZR_NO_CLASS;
    if (mine->GetClassId().number != theirs->GetClassId().number) {
      // Goes into the caller's word directly, because the folding step below would turn the flag
      // into a layout change if it were in the local word.
      changes |= ZR_CHG_BASE;
    } else if (mine == theirs) {
      // Both entries lead to one description object, so there is nothing to compare; the changes
      // recorded in it earlier are passed on.
      local |= HighByteFlags(mine);
    } else {
      local |= ZR_CHG_LAYOUT;
      if ((theirs->GetAttributes() & ZR_DESC_CHANGED) != 0) {
        // A base already marked as changed carries its flags in its attribute word, so they are
        // read from there instead of comparing and logging again.
        local |= HighByteFlags(theirs);
      } else {
        // The local word already holds the layout flag here, so a base described by two objects
        // always counts as a layout change of the derived class.
        result = mine->SameDescription(theirs, local);
        if (result == ZR_DIFFERENT_DESC)
          changes |= ZR_CHG_BASE;
        else
          local |= HighByteFlags(mine);
      }
    }
  }
  // A change in the base's own hierarchy is only a layout change for the class that derives from
  // it. Without the folding, ZrMetaPersClass would read the flag as a change of its own bases and
  // mark its class for a derived rebuild.
  if ((local & (ZR_CHG_HIERARCHY | ZR_CHG_BASE)) != 0) {
    local &= static_cast<unsigned short>(~(ZR_CHG_HIERARCHY | ZR_CHG_BASE));
    local |= ZR_CHG_LAYOUT;
  }
  changes |= local;
  return Common(result, entryWord, changes);
}

// ---- Members

int ZrMember::SameDescription(ZrMember* other, unsigned short& changes) {
  if (other == nullptr || !SameKind(this, other) || !SameText(name_, other->name_)) return ZR_DIFFERENT_DESC;
  unsigned short entryWord = changes;
  if (accessMethod_ != other->accessMethod_) changes |= ZR_CHG_COMPATIBLE;
  // Storage classes may differ freely as long as neither is static; only a change to or from
  // static affects the layout.
  if (storageClass_ != other->storageClass_ &&
      (storageClass_ == ZR_STORAGE_STATIC || other->storageClass_ == ZR_STORAGE_STATIC))
    changes |= ZR_CHG_LAYOUT;
  // The exclusive or keeps the modifier bits that differ; bits outside the two masks below are
  // ignored.
  uint32_t modifiers = modifier_ ^ other->modifier_;
  if ((modifiers & (ZR_MOD_ARRAY | ZR_MOD_TRANSIENT)) != 0) changes |= ZR_CHG_LAYOUT;
  if ((modifiers & 0x28) != 0) changes |= ZR_CHG_COMPATIBLE;
  // An array of 4 items against one of 8 sets the layout flag, whatever the element type.
  if (numArrItems_ != other->numArrItems_) changes |= ZR_CHG_LAYOUT;
  return Common(ZR_SAME_DESC, entryWord, changes);
}

int ZrClassMember::SameDescription(ZrMember* other, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMember::SameDescription(other, changes);
  if (result != ZR_SAME_DESC && result != ZR_CHANGED_DESC) return result;
  auto* candidate = static_cast<ZrClassMember*>(other);
  bool embedded = accessMethod_ == ZR_BY_VALUE;
  // An embedded object lies inside the owner's data, so another class changes the layout; through
  // a pointer the change is compatible. The stored member's access method decides.
  if (!SameText(linkName_, candidate->linkName_)) changes |= embedded ? ZR_CHG_LAYOUT : ZR_CHG_COMPATIBLE;
  if (embedded) {
    // Identifiers are filled by linking, so the candidate is linked first if its own is unset. A
    // failed link ends the comparison with the flags found so far and is not reported as an error.
    if (candidate->linkOdReg_.IsUnset() && LinkMember(candidate, GetBase()) < 0)
      return Common(ZR_SAME_DESC, entryWord, changes);
    bool storedSet = !linkOdReg_.IsUnset() || LinkMember(this, GetBase()) >= 0;
    if (storedSet &&
        (linkOdReg_.number != candidate->linkOdReg_.number || linkOdReg_.version != candidate->linkOdReg_.version))
      changes |= ZR_CHG_LAYOUT;
  }
  // Starts again from ZR_SAME_DESC because the flags of the general member rule are already in the
  // word; any of them that is new still gives ZR_CHANGED_DESC.
  return Common(ZR_SAME_DESC, entryWord, changes);
}

int ZrTypeMember::SameDescription(ZrMember* other, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMember::SameDescription(other, changes);
  if (result != ZR_SAME_DESC && result != ZR_CHANGED_DESC) return result;
  if (static_cast<ZrTypeMember*>(other)->typeId_ != typeId_) changes |= ZR_CHG_LAYOUT;
  return Common(ZR_SAME_DESC, entryWord, changes);
}

namespace {

// Links both members of a referencing kind, the candidate first in the
// stored member's database; the first failure.
int LinkBoth(ZrMember* stored, ZrMember* candidate) {
  // A failure on the candidate's side returns before the stored member is touched. Positive link
  // answers are reduced to 0.
  int result = LinkMember(candidate, stored->GetBase());
  if (result < 0) return result;
  result = LinkMember(stored, stored->GetBase());
  return result < 0 ? result : 0;
}

ZrMetaType* Resolved(ZrMember* member) {
  ZrMetaTypeHandle* handle = member->GetResolvedType();
  return handle != nullptr ? handle->GetClassDesc() : nullptr;
}

}  // namespace

int ZrOnDemandMember::SameDescription(ZrMember* other, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMember::SameDescription(other, changes);
  if (result != ZR_SAME_DESC && result != ZR_CHANGED_DESC) return result;
  if (!SameText(linkName_, other->GetLinkName())) changes |= ZR_CHG_COMPATIBLE;
  result = LinkBoth(this, other);
  // A failed link is returned as an error here, unlike in ZrClassMember, because the comparison
  // below needs both resolved types.
  if (result < 0) return result;
  ZrMetaType* mine = Resolved(this);
  ZrMetaType* theirs = Resolved(other);
  if (mine == nullptr || theirs == nullptr || mine->Cast2ZrMetaOnDemand() == nullptr ||
      theirs->Cast2ZrMetaOnDemand() == nullptr)
    return ERR_ZR_NO_CLASS;
  // The types' answer is used as the base, so ZR_DIFFERENT_DESC or an error from them reaches the
  // caller unchanged.
  return Common(mine->SameDescription(theirs, changes), entryWord, changes);
}

int ZrContainerMember::SameDescription(ZrMember* other, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMember::SameDescription(other, changes);
  if (result != ZR_SAME_DESC && result != ZR_CHANGED_DESC) return result;
  // An element class of the stored container that changed in this
  // dictionary makes the member a different one; a stored member not
  // linked yet is linked for it (a failing link leaves the test out).
  LinkMember(this, GetBase());
  ZrMetaType* container = Resolved(this);
  ZrMetaType* element = container != nullptr ? container->GetLinkDesc() : nullptr;
  ZrClassDict* dict = Dictionary();
  if (element != nullptr && element->Cast2ZrMetaClass() != nullptr && dict != nullptr) {
    ZrMetaType* current = nullptr;
    ZrClassId id = element->GetClassId();
    if (dict->ResolveClassName(current, id, element->GetName(), 0) >= 0 && current != nullptr &&
        current != element && element->SameDescription(current, changes) == ZR_CHANGED_DESC)
      return ZR_DIFFERENT_DESC;
  }
  if (!SameText(linkName_, other->GetLinkName())) changes |= ZR_CHG_LAYOUT;
  result = LinkBoth(this, other);
  if (result < 0) return result;
  ZrMetaType* mine = Resolved(this);
  ZrMetaType* theirs = Resolved(other);
  if (mine == nullptr || theirs == nullptr) return ERR_ZR_NO_CLASS;
  return Common(mine->SameDescription(theirs, changes), entryWord, changes);
}

int ZrPersContainerMember::SameDescription(ZrMember* other, unsigned short& changes) {
  unsigned short entryWord = changes;
  int result = ZrMember::SameDescription(other, changes);
  if (result != ZR_SAME_DESC && result != ZR_CHANGED_DESC) return result;
  if (!SameText(linkName_, other->GetLinkName())) changes |= ZR_CHG_LAYOUT;
  result = LinkBoth(this, other);
  if (result < 0) return result;
  ZrMetaType* mine = Resolved(this);
  ZrMetaType* theirs = Resolved(other);
  // Both types must be persistent containers. Their comparison runs the persistent-class rule as
  // well, so comparing a member can log index and extent work.
  if (mine == nullptr || theirs == nullptr || mine->Cast2ZrMetaPersContainer() == nullptr ||
      theirs->Cast2ZrMetaPersContainer() == nullptr)
    return ERR_ZR_NO_CLASS;
  return Common(mine->SameDescription(theirs, changes), entryWord, changes);
}
