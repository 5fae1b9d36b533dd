// Matching condition-tree elements on one candidate: the boolean
// operators, member comparisons on index keys, stored images and objects
// in memory (with the quantifier over array elements), full-text argument
// nodes (neutral without hits), sort members (their key into the result
// entry) and seal checks. Per-candidate failures become the warnings 2101
// and 2102 in the status; a negative status is an error and makes the
// node false.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrqbucketops.h"
#include "zrqcompare.h"
#include "zrquerycodes.h"
#include "zrqtree.h"
#include "zrset.h"
#include "zrtypemgr.h"

namespace {

constexpr unsigned char kStoredForm = kZrFormatNative;     // 1
constexpr unsigned char kMemoryForm = kZrFormatInMemory;   // 8
constexpr unsigned char kKeyForm = kZrFormatKey | 0x01;    // 0x81
constexpr unsigned char kAltKeyForm = kZrFormatKey | 0x41; // 0xC1
constexpr uint32_t kForAllCount = 0xFFFFFFFFu;
// Quantifier modes are bit sets, read alike in CompareElements and CompareSubQuery: 1 accepts as
// many matches as quantCount, 2 accepts fewer, 4 accepts more. Mode 5 is thus "at least
// quantCount", and with quantCount 1 it asks whether one match exists, so the loops may stop at
// the first.
constexpr uint16_t kQuantExists = 5;
// Mode 1 means "exactly quantCount"; it turns into "for all" when quantCount is kForAllCount, a
// count that then serves as a marker and is not compared with the matches.
constexpr uint16_t kQuantForAll = 1;
constexpr char kTypeSeal = 39;  // ZrSeal

// Lets the Match methods write their status without testing the argument for null. With a null
// argument warnings end in the caller's local variable and are lost, while errors still reach the
// caller as the negative return value.
int& StatusOf(void* argument, int& spare) { return argument != nullptr ? *static_cast<int*>(argument) : spare; }

// A warning takes the status only while it holds no other code.
void Warn(int& status, int warning) {
  if (status == 0) status = warning;
}

// An operand's truth; a negative answer becomes the status (false).
int Operand(ZrQTElem* operand, ZrQueryComparison* comparison, int& status) {
  // An absent operand counts as true: it leaves an AND to its other side but makes an OR true.
  if (operand == nullptr) return 1;
  const int answer = operand->Match(comparison, &status);
  if (answer < 0) {
    // A negative status set further down is kept, as it names the first cause. The answer 0 alone
    // does not tell "false" from "failed", so callers have to look at the status afterwards.
    if (status >= 0) status = answer;
    return 0;
  }
  return answer != 0 ? 1 : 0;
}

// Index keys without key bytes carry no value.
bool EmptyKey(ZrQueryComparison* comparison) {
  // The kind has to be tested first, because the cast is valid for index key arguments only.
  return comparison->Kind() == ZR_CMPARGS_INDEX_KEY && static_cast<ZrQTXCmpArgs*>(comparison)->key == nullptr;
}

// Positive codes are warnings and leave the truth as it is; a negative status replaces it.
int Answer(int truth, int status) { return status < 0 ? status : truth; }

// Positions a stored image or an object at the node's member.
int LocateMember(ZrQueryComparison* comparison, const ZrMemberElem& node, const unsigned char*& at,
                 uint32_t& available, uint32_t& elements) {
  // On success the result is 0 and "at" is not null; each other outcome is a negative code, so
  // callers need no null test of their own. An "available" of 0 means that no bound is known,
  // which the length checks in CompareElements take as unlimited.
  const uint16_t kind = comparison->Kind();
  ZrQTMemberAccess* access = nullptr;
  if (kind == ZR_CMPARGS_BUFFER) access = static_cast<ZrQTBufCmpArgs*>(comparison)->access;
  if (kind == ZR_CMPARGS_MEMORY) access = static_cast<ZrQTMemoryCmpArgs*>(comparison)->access;
  if (kind == ZR_CMPARGS_BUFFER && static_cast<ZrQTBufCmpArgs*>(comparison)->basicValue) {
    auto* value = static_cast<ZrQTBufCmpArgs*>(comparison);
    at = value->image;
    available = value->length;
    elements = 1;
    return at != nullptr ? 0 : ERR_ZR_NOT_IMPLEMENTED;
  }
  if (kind == ZR_CMPARGS_MEMORY && static_cast<ZrQTMemoryCmpArgs*>(comparison)->basicValue) {
    auto* value = static_cast<ZrQTMemoryCmpArgs*>(comparison);
    // A basic value is its own member, so the candidate's member pointer is set here just as the
    // located address is set further down.
    value->member = value->object;
    at = static_cast<const unsigned char*>(value->object);
    available = 0;
    elements = 1;
    return at != nullptr ? 0 : ERR_ZR_NOT_IMPLEMENTED;
  }
  if (access == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // The results are cleared before Locate so that an access object which reports success without a
  // position is caught by the null test at the end.
  at = nullptr;
  available = 0;
  elements = 1;
  const int located = access->Locate(comparison, node, at, available, elements);
  if (located < 0) return located;
  if (kind == ZR_CMPARGS_MEMORY)
    static_cast<ZrQTMemoryCmpArgs*>(comparison)->member = const_cast<unsigned char*>(at);
  return at != nullptr ? 0 : ERR_ZR_NOT_IMPLEMENTED;
}

}  // namespace

// ---------------------------------------------------------------- operators

int ZrBoolOpElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  if ((flags & kZrElemHidden) != 0) return 1;
  // Each operand collects its own expression; the operator joins them.
  if (comparison->Kind() == ZR_CMPARGS_FULLTEXT) {
    // Each side gets arguments of its own because the operands write their expression into what
    // they are given. A member comparison answers 1 without writing, so its side stays as
    // constructed and Combine sees no text from it.
    ZrQTFTCmpArgs first, second;
    if (left != nullptr) {
      const int answer = left->Match(&first, &status);
      if (answer < 0 || status < 0) return answer < 0 ? answer : status;
    }
    if (right != nullptr) {
      const int answer = right->Match(&second, &status);
      if (answer < 0 || status < 0) return answer < 0 ? answer : status;
    }
    // The operands' truth plays no part here: the outcome is the expression in the caller's
    // arguments, and 1 merely reports that it was built.
    const int combined = static_cast<ZrQTFTCmpArgs*>(comparison)->Combine(kind, first, second);
    if (combined < 0) status = combined;
    return combined < 0 ? combined : 1;
  }
  if ((flags & kZrElemCovered) != 0 && comparison->Kind() == ZR_CMPARGS_BUFFER) return 1;
  int truth = 0;
  switch (kind) {
    case kZrKindAnd:
      truth = Operand(left, comparison, status);
      // The right side is visited only after a true left side without an error, so a false left
      // side also keeps the right one from raising warnings or collecting references.
      if (truth != 0 && status >= 0) truth = Operand(right, comparison, status);
      break;
    case kZrKindOr:
      truth = Operand(left, comparison, status);
      if (status < 0) break;
      // A left side that was put aside answers 1 provisionally, which must not end the OR: the
      // right side may have references of its own to collect in this pass. If it then answers 0,
      // the truth is set back to 1, since the left side is still open and the candidate has to
      // stay for the second pass.
      if (truth == 0 || status == WARN_ZR_QUERY_PUT_ASIDE) {
        truth = Operand(right, comparison, status);
        if (status == WARN_ZR_QUERY_PUT_ASIDE) truth = 1;
      }
      break;
    case kZrKindXor:
    case kZrKindNXor: {
      // Without this exit an empty key could be accepted by NXor, because two sides that both
      // answer 0 for lack of a value would count as equal.
      if (EmptyKey(comparison)) return 0;
      const int first = Operand(left, comparison, status);
      // Both truths are needed, so there is no short cut here except after an error; the 0 put in
      // for the right side is then discarded with the truth.
      const int second = status >= 0 ? Operand(right, comparison, status) : 0;
      truth = kind == kZrKindXor ? (first != second ? 1 : 0) : (first == second ? 1 : 0);
      break;
    }
    default:
      return ERR_ZR_NOT_IMPLEMENTED;
  }
  return Answer(status < 0 ? 0 : truth, status);
}

// ---------------------------------------------------------------- member comparison

int ZrTypeElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  const uint16_t candidate = comparison->Kind();
  if ((flags & kZrElemHidden) != 0) {
    // A hidden component of a compound key still steps over its part, so
    // that the components after it read their own.
    if (candidate == ZR_CMPARGS_INDEX_KEY && keyPart >= 0) {
      auto* keyArgs = static_cast<ZrQTXCmpArgs*>(comparison);
      if (keyArgs->key != nullptr) {
        const uint32_t length = keyLength != 0 && keyLength < keyArgs->length ? keyLength : keyArgs->length;
        keyArgs->key += length;
        keyArgs->length -= length;
      }
    }
    return 1;
  }
  if (candidate == ZR_CMPARGS_MERGED || candidate == ZR_CMPARGS_FULLTEXT) return 1;
  int truth = 0;
  if (candidate == ZR_CMPARGS_INDEX_KEY) {
    auto* keyArgs = static_cast<ZrQTXCmpArgs*>(comparison);
    if (keyArgs->key == nullptr) return (flags & kZrElemNothing) != 0 ? 1 : 0;
    if (((flags & kZrElemIndexed) == 0 && keyPart < 0) || key == nullptr || types == nullptr) {
      Warn(status, WARN_ZR_QUERY_NOT_COMPARED);
      return 1;
    }
    uint32_t length = keyArgs->length;
    if (keyPart >= 0 && keyLength != 0 && keyLength < length) length = keyLength;
    int code = 0;
    const int32_t compared = types->Cmp(type, length, keyArgs->key, keyLength, key, options, count, kKeyForm, code);
    if (code < 0) {
      status = code;
      return code;
    }
    truth = ZrQAccepts(op, compared);
    // The index cannot decide exactly: the object is checked again.
    if (truth != 0 && ((flags & kZrElemCheck) != 0 || (compared == 0 && code > 0)))
      Warn(status, WARN_ZR_QUERY_NOT_COMPARED);
    if (keyPart >= 0) {
      keyArgs->key += length;
      keyArgs->length -= length;
    }
  } else if (candidate == ZR_CMPARGS_BUFFER || candidate == ZR_CMPARGS_MEMORY) {
    if (candidate == ZR_CMPARGS_BUFFER && (flags & kZrElemCovered) != 0) return 1;
    const unsigned char* at = nullptr;
    uint32_t available = 0;
    uint32_t elements = 1;
    const int located = LocateMember(comparison, *this, at, available, elements);
    if (located < 0) {
      status = located;
      return located;
    }
    // The member's description decides how its value is compared; a
    // candidate that is itself a basic value has no member.
    const bool basicValue =
        candidate == ZR_CMPARGS_MEMORY ? static_cast<ZrQTMemoryCmpArgs*>(comparison)->basicValue
                                       : static_cast<ZrQTBufCmpArgs*>(comparison)->basicValue;
    ZrQTMemberPlace place{this, at, available, elements};
    truth = member != nullptr && !basicValue ? member->QueryCompare(comparison, &place, &status)
                              : CompareElements(comparison, 0, elements, status, at, available);
    if (status < 0) return status;
  } else {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return status;
  }
  if (negated != 0) truth = truth != 0 ? 0 : 1;
  return Answer(truth, status);
}

// On-demand references in memory are compared as their reference images,
// one after the other.
int ZrTypeElem::CompareReferences(ZrQueryComparison* comparison, const ZrQTMemberPlace& place, int& status) {
  if (comparison->Kind() != ZR_CMPARGS_MEMORY)
    return CompareElements(comparison, 0, place.elements, status, place.at, place.available);
  const auto* held = reinterpret_cast<const ZrOnDemand*>(place.at);
  // The references are copied into one gapless array, which has to live until CompareElements
  // returns. CompareElements steps through it by the type's length in memory, so that length has
  // to agree with the size of a ZrRef.
  std::vector<ZrRef> refs;
  refs.reserve(place.elements);
  for (uint32_t i = 0; i < place.elements; ++i) refs.push_back(held[i].GetRef());
  return CompareElements(comparison, 0, place.elements, status, reinterpret_cast<const unsigned char*>(refs.data()),
                         0);
}

// A set of basic values is compared element by element; a set of
// references in memory as the reference images of its elements; a set of
// another kind is walked by a sub-query, never compared as a value.
int ZrTypeElem::CompareContainer(ZrQueryComparison* comparison, ZrContainerMember* container,
                                 const ZrQTMemberPlace& place, int& status) {
  // Returns the truth as 0 or 1 and reports errors in the status alone, with 0 as the answer. The
  // result is not yet negated; Match does that.
  ZrMetaContainer* desc = container->GetDesc();
  uint32_t elements = place.elements;
  if (desc != nullptr && comparison->Kind() == ZR_CMPARGS_MEMORY) {
    void* at = const_cast<unsigned char*>(place.at);
    // Both kinds of reference sets are brought to a ZrObjectSet, so one call can read their
    // references. If neither cast applies, this stays null and the set has to qualify as a set of
    // basic values below.
    ZrObjectSet* references = nullptr;
    if (ZrMetaOnDemandSet* onDemand = desc->Cast2ZrMetaOnDemandSet())
      references = static_cast<ZrObjectSet*>(onDemand->Cast2ZrObjectSet(at));
    else if (ZrMetaPersClassSet* objects = desc->Cast2ZrMetaPersClassSet())
      references = static_cast<ZrObjectSet*>(objects->Cast2ZrObjectSet(at));
    if (references != nullptr) {
      std::vector<ZrRef> refs;
      const int read = references->GetReferences(refs);
      if (read < 0) {
        status = read;
        return 0;
      }
      // The collected references form a plain array, hence 0 for inSet, and the bound of the
      // original place does not apply to them, hence 0 for available.
      return CompareElements(comparison, 0, static_cast<uint32_t>(refs.size()), status,
                             reinterpret_cast<const unsigned char*>(refs.data()), 0);
    }
  }
  if (desc == nullptr || desc->Cast2ZrMetaTypeSet() == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return 0;
  }
  // For a set in memory the number of elements comes from the set itself; for a stored one the
  // number found by LocateMember is kept.
  if (comparison->Kind() == ZR_CMPARGS_MEMORY)
    elements = reinterpret_cast<ZrSet*>(const_cast<unsigned char*>(place.at))->GetNum();
  return CompareElements(comparison, 1, elements, status, place.at, place.available);
}

// Compares in one of two ways. Without a quantifier the node's values are held against the leading
// elements and their order is judged once; with one, a single value is held against each element
// and the matches are counted for the verdict. The result is 0 or 1, errors go to the status, and
// negation is left to Match.
int ZrTypeElem::CompareElements(ZrQueryComparison* comparison, unsigned short inSet, uint32_t elements, int& status,
                                const unsigned char* at, uint32_t available) {
  const uint16_t candidate = comparison->Kind();
  // Index keys are compared in Match, never element by element.
  if (candidate != ZR_CMPARGS_BUFFER && candidate != ZR_CMPARGS_MEMORY) {
    status = ERR_ZR_ILLEGAL_CALL;
    return 0;
  }
  const bool stored = candidate == ZR_CMPARGS_BUFFER;
  // A stored value of a variable length, measured within the record where
  // it was located, against the node's values as a whole.
  if (stored && quantMode == 0 && available != 0 && image != nullptr && types != nullptr &&
      (count != 0 ? count : 1) == elements && types->IsFixed(type) == 0) {
    // The element is given to Cmp with the rest of the record as its length, so no length has to
    // be derived from its bytes first.
    int code = 0;
    const int32_t compared = types->Cmp(type, available, at, imageLength, image, options, elements, kStoredForm, code);
    if (code < 0) {
      status = code;
      return 0;
    }
    return ZrQAccepts(op, compared);
  }
  // A set in memory: `at` is the set, its elements are taken from it in
  // order under its critical section. A stored set lies as its elements
  // one after the other, as an array does.
  ZrSet* set = inSet != 0 && !stored ? reinterpret_cast<ZrSet*>(const_cast<unsigned char*>(at)) : nullptr;
  if (inSet != 0 && !stored && set == nullptr) {
    status = ERR_ZR_ILLEGAL_CALL;
    return 0;
  }
  // The guard stays until the method returns, so the number, the slots and the elements behind
  // them are read within one critical section.
  ZrAutoSync guard(set);
  // The caller counted the elements before the critical section was entered. If the set has shrunk
  // since, the smaller number applies; elements added since then are left out.
  if (set != nullptr && set->GetNum() < elements) elements = set->GetNum();
  // Element i of the set (null past its end).
  auto setElement = [set](uint32_t i) -> const unsigned char* {
    void* slot = set->Element(i);
    if (slot == nullptr) return nullptr;
    // A set by value holds the element in the slot itself, other sets hold a pointer to it there.
    // A null pointer in a slot therefore looks the same to the callers as the end of the set.
    return static_cast<const unsigned char*>(set->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot));
  };
  const unsigned char format = stored ? kStoredForm : kMemoryForm;
  // The node keeps its values in two forms, and the one used has to agree with the candidate's
  // form, because Cmp gets a single format for both sides.
  const void* value = stored ? static_cast<const void*>(image) : loaded;
  const uint16_t mode = quantMode & 0x7;
  const bool forAll = quantMode == kQuantForAll && quantCount == kForAllCount;
  const bool exists = quantMode == kQuantExists && quantCount == 1;
  // Without a value for the candidate's form every element matches.
  auto verdict = [&](uint32_t matched, uint32_t compared) -> int {
    // An early stop leaves compared one ahead: if the second of three elements fails, 1 of 2
    // matched and the answer is false. Without elements 0 equals 0, so "for all" holds for an
    // empty member.
    if (forAll) return matched == compared ? 1 : 0;
    // For mode 5 and quantCount 2, two matches pass by this test and three by the one for "more",
    // while one match passes none of them.
    if ((mode & 1) != 0 && matched == quantCount) return 1;
    if ((mode & 2) != 0 && matched < quantCount) return 1;
    if ((mode & 4) != 0 && matched > quantCount) return 1;
    return 0;
  };
  // Without a value a plain comparison is false. With a quantifier each element counts as a match:
  // four elements fail "fewer than 3" but satisfy "for all", and "exists" needs at least one
  // element.
  if (value == nullptr) return mode == 0 ? 0 : verdict(exists && elements > 0 ? 1 : elements, elements);
  if (types == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return 0;
  }
  // Elements in memory have one fixed step, while stored ones may differ in length and are
  // measured one by one.
  const uint32_t stride = stored ? 0 : types->MemLenGet(type, 1);
  // The bytes of `n` elements from `from`; 0 when they do not fit.
  auto lengthOf = [&](const unsigned char* from, uint32_t n, uint32_t left) -> uint32_t {
    const uint32_t length = stored ? types->DiskLenGet(type, from, format, n, format) : stride * n;
    if (left != 0 && length > left) return 0;
    return length;
  };

  if (mode == 0 && set != nullptr) {
    // The node's values against as many elements of the set, in order: the
    // first that differs decides.
    const uint32_t n = count != 0 ? count : 1;
    // A set with fewer elements than the node has values is no match, whatever the operator; three
    // values against two elements give 0. Surplus elements of the set are not looked at.
    if (n > elements) return 0;
    int32_t compared = 0;
    for (uint32_t i = 0; i < n && compared == 0; ++i) {
      const unsigned char* element = setElement(i);
      if (element == nullptr) return 0;
      int code = 0;
      // The elements of a set may lie apart, which rules out one comparison over all of them. The
      // node's own values are contiguous, so value i lies i strides from the start.
      compared = types->Cmp(type, stride, element, stride, static_cast<const unsigned char*>(value) + i * stride,
                            options, 1, format, code);
      if (code < 0) {
        status = code;
        return 0;
      }
    }
    return ZrQAccepts(op, compared);
  }

  if (mode == 0) {
    // The node's values against as many elements, as a whole.
    const uint32_t n = count != 0 ? count : 1;
    if (n > elements) return 0;
    const uint32_t length = lengthOf(at, n, available);
    // A length of 0 stands for elements that reach beyond the record, so Cmp is not called on them
    // and the candidate ends with an error instead of a plain "false".
    if (length == 0) {
      status = ERR_ZR_QUERY_SET_LIMIT;
      return 0;
    }
    int code = 0;
    // A stored image comes with its measured length. The values in memory have none of their own,
    // so theirs is computed from the step: 3 values of 8 bytes make 24.
    const uint32_t whole = stored ? imageLength : stride * n;
    const int32_t compared = types->Cmp(type, length, at, whole, value, options, n, format, code);
    if (code < 0) {
      status = code;
      return 0;
    }
    return ZrQAccepts(op, compared);
  }

  // One value against each element: its own length, measured here only
  // (the comparisons as a whole above take the node's values as they are).
  const uint32_t valueLength =
      stored ? types->DiskLenGet(type, value, format, 1, format) : types->MemLenGet(type, 1);
  uint32_t matched = 0;
  uint32_t compared = 0;
  const unsigned char* element = at;
  uint32_t left = available;
  for (uint32_t i = 0; i < elements; ++i) {
    if (set != nullptr) {
      element = setElement(i);
      if (element == nullptr) break;
    }
    const uint32_t length = lengthOf(element, 1, left);
    if (length == 0) {
      status = ERR_ZR_QUERY_SET_LIMIT;
      return 0;
    }
    int code = 0;
    const int32_t result = types->Cmp(type, length, element, valueLength, value, options, 1, format, code);
    if (code < 0) {
      status = code;
      return 0;
    }
    // The element is counted before its match is judged; "for all" relies on this to see that an
    // element failed.
    ++compared;
    const int match = ZrQAccepts(op, result);
    matched += static_cast<uint32_t>(match);
    // These two stops are possible because further elements cannot change the verdict. Bounds such
    // as "exactly 2" or "fewer than 2" need the full count and run to the end.
    if (forAll && match == 0) break;
    if (exists && match != 0) break;
    element += length;
    if (left != 0) left -= length;
  }
  return verdict(matched, compared);
}

// ---------------------------------------------------------------- sub-queries

int ZrQTMemberAccess::Walk(ZrQueryComparison*, const ZrSubClassElem&, std::vector<ZrQTSubElement>&) {
  // The default reports an error, not an empty list: without elements a "for all" condition would
  // come out true.
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrQTMemberAccess::CompareThroughReference(const ZrRef&, ZrQTElem*, int&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrQTMemberAccess::CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status, ZrQSortValue*,
                                              const ZrQSortValueDesc*) {
  return CompareThroughReference(ref, subTree, status);
}

namespace {

// Takes the entries of the candidate at `position` off a resolved list:
// their marks, in the order they were collected. The first pass collects
// in ascending positions and the second visits them from the last, so the
// candidate's entries lie together near the end (behind them only those
// of candidates the first pass dropped).
std::vector<uint8_t> TakeMarks(ZrQRefList& list, int32_t position) {
  std::vector<uint8_t> marks;
  ZrQRef entry;
  long at = list.GetNum() - 1;
  while (at >= 0 && list.Get(entry, at, ZrSTART) == 0 && entry.entry > position) --at;
  while (at >= 0 && list.Get(entry, at, ZrSTART) == 0 && entry.entry == position) {
    // The list is read backwards, so each mark goes to the front. If a candidate's references were
    // marked 0 and then 1, the 1 is read first, the 0 is put before it, and the result is 0, 1 as
    // collected.
    marks.insert(marks.begin(), entry.flags);
    // The entry just read is removed; if that fails the marks gathered so far are used.
    if (list.Delete() != 0) break;
    --at;
  }
  return marks;
}

// The result entry a candidate fills and its sort descriptions (none for
// other kinds).
void EntryOf(ZrQueryComparison* comparison, ZrQListEntry*& entry, const ZrQSortValueDesc*& descs) {
  entry = nullptr;
  descs = nullptr;
  if (comparison->Kind() == ZR_CMPARGS_BUFFER) {
    auto* args = static_cast<ZrQTBufCmpArgs*>(comparison);
    entry = args->entry;
    descs = args->sortDescs;
  } else if (comparison->Kind() == ZR_CMPARGS_MEMORY) {
    auto* args = static_cast<ZrQTMemoryCmpArgs*>(comparison);
    entry = args->entry;
    descs = args->sortDescs;
  }
}

void LendEntry(ZrQueryComparison* comparison, ZrQListEntry* entry, const ZrQSortValueDesc* descs) {
  if (comparison->Kind() == ZR_CMPARGS_BUFFER) {
    auto* args = static_cast<ZrQTBufCmpArgs*>(comparison);
    if (args->entry == nullptr) {
      args->entry = entry;
      args->sortDescs = descs;
    }
  } else if (comparison->Kind() == ZR_CMPARGS_MEMORY) {
    auto* args = static_cast<ZrQTMemoryCmpArgs*>(comparison);
    if (args->entry == nullptr) {
      args->entry = entry;
      args->sortDescs = descs;
    }
  }
}

}  // namespace

int ZrSubClassElem::CompareSubQuery(ZrQueryComparison* comparison, int& status) {
  const uint16_t candidate = comparison->Kind();
  int truth = 0;
  putAside = false;
  // In a two-pass check of objects in memory the references are not
  // followed here: the first pass collects them into the element's list,
  // the second counts the marks the list's resolution gave them.
  ZrQRefList* collect = nullptr;
  uint16_t pass = 0;
  int32_t position = 0;
  std::vector<uint8_t> marks;
  size_t nextMark = 0;
  if (candidate == ZR_CMPARGS_MEMORY && subResults == nullptr) {
    auto* memory = static_cast<ZrQTMemoryCmpArgs*>(comparison);
    if (memory->refLists != nullptr && (memory->refPass == 1 || memory->refPass == 2)) {
      collect = memory->refLists->For(this);
      pass = memory->refPass;
      position = memory->position;
      if (collect != nullptr && pass == 2) marks = TakeMarks(*collect, position);
    }
  }
  uint32_t deferred = 0;
  ZrQTMemberAccess* access = candidate == ZR_CMPARGS_BUFFER ? static_cast<ZrQTBufCmpArgs*>(comparison)->access
                                                            : static_cast<ZrQTMemoryCmpArgs*>(comparison)->access;
  if (access == nullptr) {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return 0;
  }
  std::vector<ZrQTSubElement> elements;
  const int walked = access->Walk(comparison, *this, elements);
  if (walked < 0) {
    status = walked;
    return 0;
  }
  // Sort members of the sub-tree give the candidate's sort values, for an
  // embedded value as for a referenced object.
  ZrQListEntry* sorted = nullptr;
  const ZrQSortValueDesc* sortDescs = nullptr;
  EntryOf(comparison, sorted, sortDescs);
  for (ZrQTSubElement& element : elements)
    if (element.embedded != nullptr) LendEntry(element.embedded.get(), sorted, sortDescs);
  // Only references to the sub-query's class or a class derived from it
  // take part.
  ZrDerivedList derived;
  if (subMeta != nullptr && derived.BuildDerivedClassesFrom(subMeta) < 0) subMeta = nullptr;
  auto inScope = [&](const ZrRef& ref) {
    if (subMeta != nullptr) return ref.classId.number == subClassId.number || derived.IsDerivedFrom(ref.classId) != 0;
    return subClassId.number == 0 || ref.classId.number == subClassId.number;
  };
  const bool forAll = quantMode == kQuantForAll && quantCount == kForAllCount;
  const bool exists = quantMode == 0 || (quantMode == kQuantExists && quantCount == 1);
  uint32_t matched = 0, compared = 0;
  for (ZrQTSubElement& element : elements) {
    int match = 0;
    if (element.embedded != nullptr) {
      match = Operand(subTree, element.embedded.get(), status);
    } else if (!inScope(element.ref)) {
      if (forAll) {
        ++compared;
        break;
      }
      continue;
    } else if (subResults != nullptr) {
      int found = 0;
      match = subResults->Find(element.ref, found) != nullptr ? 1 : 0;
    } else if (subTree != nullptr && subTree->cast2ZrTrueElem() != nullptr) {
      match = 1;
    } else if (subTree == nullptr || subTree->cast2ZrFalseElem() != nullptr) {
      match = 0;
    } else if (collect != nullptr && pass == 1) {
      ZrQRef entry;
      entry.ref = element.ref;
      entry.entry = position;
      const int appended = collect->Append(entry);
      if (appended < 0) {
        status = appended;
        break;
      }
      ++deferred;
      continue;
    } else if (collect != nullptr) {
      match = nextMark < marks.size() && (marks[nextMark] & 0x1) != 0 ? 1 : 0;
      ++nextMark;
    } else {
      const int answer = access->CompareThroughReference(element.ref, subTree, status,
                                                         sorted != nullptr ? sorted->sortValues : nullptr, sortDescs);
      if (answer < 0 && status >= 0) status = answer;
      match = answer > 0 ? 1 : 0;
    }
    if (status < 0) break;
    ++compared;
    matched += static_cast<uint32_t>(match);
    if (forAll && match == 0) break;
    if (exists && match != 0) break;
  }
  if (status < 0) return 0;
  if (deferred > 0) {
    // Decided in the second pass; the candidate stays until then.
    putAside = true;
    Warn(status, WARN_ZR_QUERY_PUT_ASIDE);
    return 1;
  }
  if (status == WARN_ZR_QUERY_PUT_ASIDE) {
    truth = 1;
  } else if (quantMode == 0) {
    truth = matched > 0 ? 1 : 0;
  } else if (forAll) {
    truth = matched == compared && compared == elements.size() ? 1 : 0;
  } else {
    const uint16_t mode = quantMode & 0x7;
    truth = ((mode & 1) != 0 && matched == quantCount) || ((mode & 2) != 0 && matched < quantCount) ||
                    ((mode & 4) != 0 && matched > quantCount)
                ? 1
                : 0;
  }
  return truth;
}

int ZrSubClassElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  if ((flags & kZrElemHidden) != 0) return 1;
  const uint16_t candidate = comparison->Kind();
  if (candidate == ZR_CMPARGS_MERGED || candidate == ZR_CMPARGS_FULLTEXT) return 1;
  int truth = 0;
  if (candidate == ZR_CMPARGS_INDEX_KEY) {
    // An empty key is settled here for a covered node or one without a condition; otherwise the
    // condition below decides what a missing value means to it.
    if (static_cast<ZrQTXCmpArgs*>(comparison)->key == nullptr) {
      if ((flags & kZrElemCovered) != 0) return 1;
      if (subTree == nullptr) return 0;
    }
    // A key holds a single value, so the condition is applied to it directly and the quantifier
    // has no part in it.
    truth = Operand(subTree, comparison, status);
  } else if (candidate == ZR_CMPARGS_BUFFER || candidate == ZR_CMPARGS_MEMORY) {
    if (candidate == ZR_CMPARGS_BUFFER && (flags & kZrElemCovered) != 0) return 1;
    // The member's description walks what it leads to (a basic-type
    // member has nothing to walk).
    putAside = false;
    if (member != nullptr) {
      // The place has no address yet, because the elements are found by Walk and not by
      // LocateMember.
      ZrQTMemberPlace place{this, nullptr, 0, 1};
      truth = member->QueryCompare(comparison, &place, &status);
    } else {
      truth = CompareSubQuery(comparison, status);
    }
    if (status < 0) return status;
    // A provisional answer must not be negated: a negated node would turn the 1 into 0 and drop
    // the candidate before the second pass has decided it.
    if (putAside) return 1;
  } else {
    status = ERR_ZR_NOT_IMPLEMENTED;
    return status;
  }
  if (status < 0) return status;
  if (negated != 0) truth = truth != 0 ? 0 : 1;
  return truth;
}

// ---------------------------------------------------------------- sort members

namespace {

// The entry's sort value of a position: null when the candidate brings no
// sort values.
ZrQSortValue* SortValueOf(ZrQueryComparison* comparison, uint16_t position) {
  // The array is indexed by the sort member's position, so the candidate has to bring a sort value
  // for each position used in the tree.
  switch (comparison->Kind()) {
    case ZR_CMPARGS_INDEX_KEY: {
      auto* args = static_cast<ZrQTXCmpArgs*>(comparison);
      return args->values != nullptr ? &args->values[position] : nullptr;
    }
    case ZR_CMPARGS_BUFFER: {
      auto* args = static_cast<ZrQTBufCmpArgs*>(comparison);
      return args->entry != nullptr && args->entry->sortValues != nullptr ? &args->entry->sortValues[position]
                                                                          : nullptr;
    }
    case ZR_CMPARGS_MEMORY: {
      auto* args = static_cast<ZrQTMemoryCmpArgs*>(comparison);
      return args->entry != nullptr && args->entry->sortValues != nullptr ? &args->entry->sortValues[position]
                                                                          : nullptr;
    }
    default:
      return nullptr;
  }
}

// Takes over the bytes, which have to come from malloc because the next call for the same sort
// value releases them with free.
void SetSortValue(ZrQSortValue& sort, unsigned char* bytes, uint32_t length) {
  std::free(sort.value);
  sort.value = bytes;
  sort.length = static_cast<uint16_t>(length);
  sort.flags |= 1;  // extracted
}

}  // namespace

// A sort member takes no part in the selection: it answers 1 or an error, and its work is to fill
// the entry's sort value as a side effect.
int ZrSortElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  if ((flags & kZrElemHidden) != 0) return 1;
  const uint16_t candidate = comparison->Kind();
  if (candidate == ZR_CMPARGS_MERGED || candidate == ZR_CMPARGS_FULLTEXT) return 1;
  ZrQSortValue* sort = SortValueOf(comparison, position);
  // A value that was already extracted is kept, so one taken from the index key is not replaced
  // when the same entry is later matched as an object.
  if (sort == nullptr || (sort->value != nullptr && (sort->flags & 1) != 0)) return 1;
  if (candidate == ZR_CMPARGS_INDEX_KEY) {
    auto* args = static_cast<ZrQTXCmpArgs*>(comparison);
    if (args->key == nullptr) return 1;
    // The key is read from its current position and not advanced, so a node that follows sees the
    // same bytes.
    uint32_t length = args->length;
    if (maxLength > 0 && length > static_cast<uint32_t>(maxLength)) {
      length = static_cast<uint32_t>(maxLength);
      // Cutting the key matters only if significant bytes may be lost. For a key of 32 bytes cut
      // to 20, a lengthUsed of 12 raises no warning, while 24, or 0 for unknown, does.
      if (lengthUsed <= 0 || static_cast<uint32_t>(lengthUsed) > length) Warn(status, WARN_ZR_QUERY_NOT_COMPARED);
    }
    // malloc may return null for a size of 0, which would look like a lack of memory here, so an
    // empty key gets one byte.
    auto* bytes = static_cast<unsigned char*>(std::malloc(length != 0 ? length : 1));
    if (bytes == nullptr) {
      status = ERR_ZR_OUT_OF_MEMORY;
      return status;
    }
    std::memcpy(bytes, args->key, length);
    SetSortValue(*sort, bytes, length);
    return 1;
  }
  if (candidate != ZR_CMPARGS_BUFFER && candidate != ZR_CMPARGS_MEMORY) return 1;
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  uint32_t elements = 1;
  const int located = LocateMember(comparison, *this, at, available, elements);
  if (located < 0) {
    status = located;
    return located;
  }
  // The returned value can be ignored because failures are reported in the status, which Answer
  // turns into the result.
  CompareElements(comparison, 0, elements, status, at, available);
  return Answer(1, status);
}

// Nothing is compared in this override: it translates the located value into key form, so that
// sort values from images and objects have the form of those copied from an index key.
int ZrSortElem::CompareElements(ZrQueryComparison* comparison, unsigned short, uint32_t elements, int& status,
                                const unsigned char* at, uint32_t available) {
  ZrQSortValue* sort = SortValueOf(comparison, position);
  if (sort == nullptr || types == nullptr) return 1;
  const bool stored = comparison->Kind() == ZR_CMPARGS_BUFFER;
  const unsigned char from = stored ? kStoredForm : kMemoryForm;
  const uint32_t n = elements != 0 ? elements : 1;
  uint32_t sourceLength = stored ? types->DiskLenGet(type, at, from, n, from) : types->MemLenGet(type, 1) * n;
  // The measured length is checked against the record before the value is translated, since
  // Translate is told to read that many bytes.
  if (stored && available != 0 && sourceLength > available) {
    status = ERR_ZR_QUERY_SET_LIMIT;
    return 0;
  }
  // Room for the key image of the value, at most the maximal key length
  // for a single element; unused bytes read as 0x60.
  uint32_t room = sourceLength * 2 + 16;
  // A source of 10 bytes gets 36 bytes of room, or 20 if maxLength is 20. Several elements are not
  // cut, as the limit applies to one key value.
  if (n == 1 && maxLength > 0 && room > static_cast<uint32_t>(maxLength)) room = static_cast<uint32_t>(maxLength);
  auto* bytes = static_cast<unsigned char*>(std::malloc(room));
  if (bytes == nullptr) {
    status = ERR_ZR_OUT_OF_MEMORY;
    return 0;
  }
  std::memset(bytes, 0x60, room);
  const unsigned char keyForm = (flags & kZrElemCheck) != 0 ? kAltKeyForm : kKeyForm;
  uint32_t length = types->Translate(type, bytes, keyForm, room, at, from, sourceLength, n);
  // If no usable length is returned, the whole buffer counts as the value, which works because it
  // was filled beforehand.
  if (length == 0 || length > room) length = room;
  SetSortValue(*sort, bytes, length);
  return 1;
}

// ---------------------------------------------------------------- full-text expressions

void ZrQTFTCmpArgs::AppendText(const ZrString& more) { text += more; }

// Guards the wrapping in Negate and Combine: a text with a stray parenthesis or an open quote
// would close or swallow the operators put around it. Parentheses within quotes do not count, and
// ")(" is refused although its numbers agree, because the depth drops below 0 at the first
// character.
int ZrQTFTCmpArgs::Balanced(const ZrString& text) {
  const char* at = text.StrGet();
  if (at == nullptr) return 1;
  long depth = 0;
  bool quoted = false;
  for (; *at != 0; ++at) {
    if (*at == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (*at == '(') ++depth;
    else if (*at == ')' && --depth < 0) return 0;
  }
  return depth == 0 && !quoted ? 1 : 0;
}

int ZrQTFTCmpArgs::Negate(const ZrQTFTCmpArgs& of) {
  if (of.state == kTrue || of.state == kFalse) {
    text = ZrString("");
    state = of.state == kTrue ? kFalse : kTrue;
    return 0;
  }
  // The negation of no expression is again none, so a side without full-text conditions does not
  // turn into an empty NOT.
  if (of.Empty()) {
    text = ZrString("");
    state = kText;
    return 0;
  }
  // The text is copied before it is cleared, because the source may be this very object.
  const ZrString inner = of.text;
  text = ZrString("");
  if (Balanced(inner) == 0) return ERR_ZR_QUERY_SYNTAX;
  text = ZrString("NOT(") + inner + ZrString(")");
  state = kText;
  return 0;
}

int ZrQTFTCmpArgs::Combine(uint16_t kind, const ZrQTFTCmpArgs& left, const ZrQTFTCmpArgs& right) {
  // Both operands are copied first, since either may be the object that receives the result and is
  // cleared next.
  const ZrQTFTCmpArgs a = left;
  const ZrQTFTCmpArgs b = right;
  text = ZrString("");
  if ((a.state == kText && Balanced(a.text) == 0) || (b.state == kText && Balanced(b.text) == 0))
    return ERR_ZR_QUERY_SYNTAX;
  auto take = [this](const ZrQTFTCmpArgs& from) {
    text = from.text;
    state = from.state;
    return 0;
  };
  // A side without an expression drops out whatever the operator is, and the other side is taken
  // over unchanged.
  if (a.Empty()) return take(b);
  if (b.Empty()) return take(a);
  const ZrString l = a.text, r = b.text;
  switch (kind) {
    case kZrKindAnd:
      // One false side settles an AND without any text, as one true side settles the OR below. Two
      // texts a and b become AND(a, b).
      if (a.state == kFalse || b.state == kFalse) state = kFalse;
      else if (a.state == kTrue && b.state == kTrue) state = kTrue;
      else {
        state = kText;
        text = ZrString("AND(") + l + ZrString(", ") + r + ZrString(")");
      }
      return 0;
    case kZrKindOr:
      if (a.state == kTrue || b.state == kTrue) state = kTrue;
      else if (a.state == kFalse && b.state == kFalse) state = kFalse;
      else {
        state = kText;
        text = ZrString("OR(") + l + ZrString(", ") + r + ZrString(")");
      }
      return 0;
    case kZrKindXor:
    case kZrKindNXor:
      if (a.state != kText) {
        const bool differ = a.state != b.state;
        // For two constants that differ, Xor gives true and NXor false; for two equal ones it is
        // the reverse.
        state = (kind == kZrKindXor) == differ ? kTrue : kFalse;
        return 0;
      }
      state = kText;
      // Xor is spelled out with the other operators: a and b become OR( AND(a, NOT(b)),
      // AND(NOT(a), b) ), and for NXor OR( AND(a, b), AND(NOT(a), NOT(b)) ). Each operand appears
      // twice, so nested ones double the text at every level.
      if (kind == kZrKindXor)
        text = ZrString("OR( AND(") + l + ZrString(", NOT(") + r + ZrString(")), AND(NOT(") + l + ZrString("), ") +
               r + ZrString(") )");
      else
        text = ZrString("OR( AND(") + l + ZrString(", ") + r + ZrString("), AND(NOT(") + l + ZrString("), NOT(") +
               r + ZrString(")) )");
      return 0;
    default:
      return ERR_ZR_NOT_IMPLEMENTED;
  }
}

// ---------------------------------------------------------------- compound index

int ZrCompoundElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  if ((flags & kZrElemHidden) != 0) return 1;
  const uint16_t candidate = comparison->Kind();
  if (candidate == ZR_CMPARGS_FULLTEXT || candidate == ZR_CMPARGS_MERGED) return 1;
  if (EmptyKey(comparison)) return (flags & kZrElemCovered) != 0 ? 1 : 0;
  // An object in memory (a candidate of the final match that is loaded, or
  // changed in the transaction) is compared component by component as a
  // stored image is.
  if (candidate != ZR_CMPARGS_INDEX_KEY && candidate != ZR_CMPARGS_BUFFER && candidate != ZR_CMPARGS_MEMORY)
    return 1;
  // Each component reads its own part of the key; the key is handed back
  // as it came.
  ZrQTXCmpArgs* keyArgs = candidate == ZR_CMPARGS_INDEX_KEY ? static_cast<ZrQTXCmpArgs*>(comparison) : nullptr;
  const unsigned char* key = keyArgs != nullptr ? keyArgs->key : nullptr;
  const uint32_t length = keyArgs != nullptr ? keyArgs->length : 0;
  int truth = 1;
  for (ZrQTElem* component : components) {
    truth = Operand(component, comparison, status);
    if (truth == 0 || status < 0) break;
  }
  if (keyArgs != nullptr) {
    keyArgs->key = key;
    keyArgs->length = length;
  }
  return Answer(status < 0 ? 0 : truth, status);
}

int ZrLeakElem::Match(ZrQueryComparison* comparison, void* argument) {
  (void)argument;
  // A free component holds whatever its object holds.
  if (comparison->Kind() != ZR_CMPARGS_INDEX_KEY) return 1;
  auto* keyArgs = static_cast<ZrQTXCmpArgs*>(comparison);
  if (keyArgs->key == nullptr) return (flags & kZrElemNothing) != 0 ? 1 : 0;
  if (keyPart >= 0) {
    const uint32_t step = componentLength < keyArgs->length ? componentLength : keyArgs->length;
    keyArgs->key += step;
    keyArgs->length -= step;
  }
  return 1;
}

// ---------------------------------------------------------------- full text and seals

int ZrFullTextElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  if ((flags & kZrElemHidden) != 0) return 1;
  const uint16_t candidate = comparison->Kind();
  if (candidate == ZR_CMPARGS_FULLTEXT) {
    // The node's search text, or its NOT form.
    auto* into = static_cast<ZrQTFTCmpArgs*>(comparison);
    // The text is wrapped in a temporary expression because Negate works from a source, and it
    // also checks that the text may be wrapped.
    ZrQTFTCmpArgs own(text, ZrQTFTCmpArgs::kText);
    if (negated != 0) {
      const int refused = into->Negate(own);
      if (refused < 0) {
        status = refused;
        return refused;
      }
    } else {
      into->text = text;
      into->state = ZrQTFTCmpArgs::kText;
    }
    return 1;
  }
  if (candidate == ZR_CMPARGS_INDEX_KEY && static_cast<ZrQTXCmpArgs*>(comparison)->key == nullptr)
    return (flags & kZrElemNothing) != 0 ? 1 : 0;
  if (candidate == ZR_CMPARGS_BUFFER && (flags & kZrElemCovered) != 0) return 1;
  // With the service's hits a stored object matches when it is one of them.
  if (candidate == ZR_CMPARGS_BUFFER && hits != nullptr) {
    int found = 0;
    // The hits are searched by the object's reference, so the stored image itself is not read.
    int truth = hits->Find(static_cast<ZrQTBufCmpArgs*>(comparison)->ref, found) != nullptr ? 1 : 0;
    if (negated != 0) truth = truth != 0 ? 0 : 1;
    return truth;
  }
  // Without hits the node is neutral to its nearest operator.
  int truth = 1;
  // Nodes that are not boolean operators are passed on the way up. Under an AND the answer is 1,
  // under the other operators 0, so the other side decides; without an operator above it stays 1.
  for (ZrQTElem* up = parent; up != nullptr; up = up->parent) {
    if (up->cast2ZrBoolOpElem() == nullptr) continue;
    truth = up->kind == kZrKindAnd ? 1 : 0;
    break;
  }
  if (negated != 0) truth = truth != 0 ? 0 : 1;
  return truth;
}

// An access object that cannot locate a seal yields an error, so the check does not pass by
// default.
int ZrQTMemberAccess::LocateSeal(ZrQueryComparison*, const unsigned char*&, uint32_t&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrQTSealCheckElem::Match(ZrQueryComparison* comparison, void* argument) {
  int spare = 0;
  int& status = StatusOf(argument, spare);
  // Objects in memory, index keys, merged results and full-text
  // arguments pass; a stored image is held against the expected seal.
  if (comparison->Kind() != ZR_CMPARGS_BUFFER) return 1;
  auto* buffer = static_cast<ZrQTBufCmpArgs*>(comparison);
  if (buffer->access == nullptr || image_ == nullptr || types_ == nullptr) {
    // The two codes separate a candidate without access to its record from a node that was not
    // given its expected seal or types.
    status = buffer->access == nullptr ? ERR_ZR_NOT_IMPLEMENTED : ERR_ZR_INVALID_PARAMETER;
    return status;
  }
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  const int located = buffer->access->LocateSeal(comparison, at, available);
  if (located < 0 || at == nullptr) {
    status = located < 0 ? located : ERR_ZR_NOT_IMPLEMENTED;
    return status;
  }
  const uint32_t length = types_->DiskLenGet(kTypeSeal, at, kStoredForm, 1, kStoredForm);
  // The seal has to lie within the record before Cmp reads it; an available of 0 means that no
  // bound was given.
  if (length == 0 || (available != 0 && length > available)) {
    status = ERR_ZR_QUERY_SET_LIMIT;
    return status;
  }
  int code = 0;
  const int32_t compared = types_->Cmp(kTypeSeal, length, at, imageLength_, image_, 0, 1, kStoredForm, code);
  if (code < 0) {
    status = code;
    return status;
  }
  // A differing seal is an ordinary "false" without a code in the status. An error left in the
  // status by an earlier node also prevents a true answer.
  return compared == 0 && status >= 0 ? 1 : 0;
}
