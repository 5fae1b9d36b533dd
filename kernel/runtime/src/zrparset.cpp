// Parameter sets over a ZrCSet of strings (names and values alternating)
// with the string element functions, the searches by name and position and
// the typed getters; and the tuple.
#include "zrparset.h"

#include <climits>
#include <new>

#include "zrchar.h"
#include "zrerrcodes.h"

namespace {

// The memory is raw, so the strings are built in place; assigning to them before this would work
// on objects that do not exist yet.
void ConstructStrings(void* data, uint32_t count, int) {
  auto* strings = static_cast<ZrString*>(data);
  for (uint32_t i = 0; i < count; ++i) new (&strings[i]) ZrString();
}

void DestructStrings(void* data, uint32_t count, int) {
  auto* strings = static_cast<ZrString*>(data);
  for (uint32_t i = 0; i < count; ++i) strings[i].~ZrString();
}

// The target strings must already be constructed. With fill set, source holds a single string that
// goes into all count places; otherwise the two arrays run in step.
void AssignStrings(void* target, const void* source, uint32_t count, int fill) {
  auto* to = static_cast<ZrString*>(target);
  const auto* from = static_cast<const ZrString*>(source);
  for (uint32_t i = 0; i < count; ++i) to[i] = from[fill ? 0 : i];
}

// Differs from AssignStrings in that the target is raw memory: each string is copy-constructed in
// place and no old value is released.
void CopyStrings(void* target, const void* source, uint32_t count, int fill) {
  auto* to = static_cast<ZrString*>(target);
  const auto* from = static_cast<const ZrString*>(source);
  for (uint32_t i = 0; i < count; ++i) new (&to[i]) ZrString(from[fill ? 0 : i]);
}

// Exactly the word, in whatever code set the text is.
bool IsWord(const ZrString& text, const char* word) { return text.EqualsIgnoreLanguage(ZrString(word)) != 0; }

bool IsTrueWord(const ZrString& text) {
  static const char* const kWords[] = {"true", "TRUE", "on", "ON", "enabled", "ENABLED"};
  for (const char* word : kWords)
    if (IsWord(text, word)) return true;
  return false;
}

// Lets the integer Find tell a written number such as "0" from a word, since Strtol leaves 0 for
// both.
bool StartsWithDigit(const ZrString& text) {
  return ZrChar(text.StrGet(), text.GetCodeSet(), text.GetLanguage(), 1).IsDigit() != 0;
}

}  // namespace

const ZrClassIdentifier ZrParameterSet::ClassIdentifier(0, 54, nullptr);

ZrElementFunctions ZrParameterSet::StringFunctions() {
  ZrElementFunctions functions;
  functions.construct = ConstructStrings;
  functions.destruct = DestructStrings;
  functions.assign = AssignStrings;
  functions.copy = CopyStrings;
  return functions;
}

// The capacity counts pairs, while entries_ counts strings: 10 pairs reserve 20 elements. A
// capacity above half of kMaxCount reserves nothing, so the doubling cannot overflow.
ZrParameterSet::ZrParameterSet(uint32_t capacity)
    : entries_(sizeof(ZrString), 1, nullptr, capacity <= ZrCList::kMaxCount / 2 ? 2 * capacity : 0) {
  entries_.SetElementFunctions(StringFunctions());
}

ZrParameterSet::ZrParameterSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry)
    : ZrObject(base, id, entry), entries_(sizeof(ZrString), 1, nullptr, 0) {
  entries_.SetElementFunctions(StringFunctions());
}

ZrParameterSet::ZrParameterSet(const ZrParameterSet& other) : ZrObject(other), entries_(other.entries_) {}

ZrParameterSet& ZrParameterSet::operator=(const ZrParameterSet& other) {
  // Without this test a self-assignment would clear the very entries it is about to copy.
  if (this == &other) return *this;
  entries_.Clear();
  entries_.SetMemorySize(other.entries_.GetNum());
  entries_ = other.entries_;
  return *this;
}

ZrParameterSet::~ZrParameterSet() = default;

const ZrClassIdentifier& ZrParameterSet::GetClassIdentifier() const { return ClassIdentifier; }

// Pair i lies at elements 2i and 2i + 1, so pair 3 is the name at 6 and the value at 7. There is
// no range check here; callers stay below GetNum().
ZrString* ZrParameterSet::NameAt(uint32_t index) { return static_cast<ZrString*>(entries_.Element(2 * index)); }

ZrString* ZrParameterSet::ValueAt(uint32_t index) {
  return static_cast<ZrString*>(entries_.Element(2 * index + 1));
}

uint32_t ZrParameterSet::GetNum() { return entries_.GetNum() / 2; }

// Starts at *position when given, else at 0, and leaves the matching pair in index. A start at or
// past the end is ERR_ZR_NOT_ALLOWED, even for position 0 in an empty set, which keeps it apart
// from a name that was not found. Search does not move *position; its callers do.
int ZrParameterSet::Search(const ZrString& name, uint32_t* position, uint32_t& index) {
  uint32_t start = 0;
  if (position != nullptr) {
    start = *position;
    if (start >= GetNum()) return ERR_ZR_NOT_ALLOWED;
  }
  for (index = start; index < GetNum(); ++index)
    if (NameAt(index)->EqualsIgnoreLanguage(name)) return 0;
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

int ZrParameterSet::Append(const ZrString& name, const ZrString& value, unsigned short allowDuplicate) {
  uint32_t index = 0;
  if (!allowDuplicate && Search(name, nullptr, index) == 0) return ERR_ZR_UNIQUE_KEY;
  int result = entries_.baseAppend(const_cast<ZrString*>(&name));
  if (result != 0) return result;
  result = entries_.baseAppend(const_cast<ZrString*>(&value));
  if (result != 0) {
    // A name without its value would shift every later pair: take it back.
    entries_.Seek(0, ZrEND);
    entries_.Delete(0);
  }
  return result;
}

// Changes the first match from the position on, or appends the pair when there is none. Duplicates
// are allowed in that append because a match may lie before the position. A position past the end
// is returned as an error and appends nothing.
int ZrParameterSet::Set(const ZrString& name, const ZrString& value, uint32_t* position) {
  uint32_t index = 0;
  int result = Search(name, position, index);
  if (result == ERR_ZR_INDEX_VALUE_NOT_FOUND) return Append(name, value, 1);
  if (result != 0) return result;
  *ValueAt(index) = value;
  // Moves past the pair just changed, so repeated calls walk through duplicates: a match at pair 1
  // leaves 2. After an append the position stays as it was.
  if (position != nullptr) *position = index + 1;
  return 0;
}

int ZrParameterSet::Delete(const ZrString& name, uint32_t* position) {
  uint32_t index = 0;
  int result = Search(name, position, index);
  if (result != 0) return result;
  entries_.Seek(static_cast<long>(2 * index), ZrSTART);
  // Deleting the name brings the value under the cursor, so the same call twice removes the whole
  // pair. For pair 1 the cursor stands at element 2 both times.
  entries_.Delete(0);
  entries_.Delete(0);
  // The next pair has moved into this index, so the position does not advance; going to index + 1
  // would skip it.
  if (position != nullptr) *position = index;
  return 0;
}

// A match with an empty value is passed over and the search goes on, so a later duplicate can
// still answer. "on" and "1" give 1; "off", "0" and "7" give 0, without an error for unknown
// words.
int ZrParameterSet::Find(const ZrString& name, unsigned short& value) {
  for (uint32_t index = 0; index < GetNum(); ++index) {
    if (!NameAt(index)->EqualsIgnoreLanguage(name)) continue;
    const ZrString* text = ValueAt(index);
    if (text->IsEmpty()) continue;
    long number = 0;
    text->Strtol(number);
    value = IsTrueWord(*text) || number == 1 ? 1 : 0;
    return 0;
  }
  return ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

int ZrParameterSet::Find(const ZrString& name, int32_t& value, uint32_t* position) {
  uint32_t index = 0;
  int result = Search(name, position, index);
  if (result != 0) return result;
  const ZrString* text = ValueAt(index);
  long number = 0;
  text->Strtol(number);
  // A 0 from Strtol may mean a number or a word. "0" and an empty text stay 0, "true" becomes 1,
  // "false" stays 0, and another word such as "abc" is ERR_ZR_WRONG_CLASS.
  if (number == 0 && !text->IsEmpty() && !StartsWithDigit(*text)) {
    if (IsWord(*text, "true"))
      number = 1;
    else if (!IsWord(*text, "false"))
      return ERR_ZR_WRONG_CLASS;
  }
  // long can be wider than 32 bits, so a larger number is refused here instead of being cut by the
  // cast below.
  if (number < INT32_MIN || number > INT32_MAX) return ERR_ZR_WRONG_CLASS;
  value = static_cast<int32_t>(number);
  if (position != nullptr) *position = index + 1;
  return 0;
}

int ZrParameterSet::Find(const ZrString& name, const ZrString*& value, uint32_t* position) {
  uint32_t index = 0;
  int result = Search(name, position, index);
  if (result != 0) return result;
  // Points into the set's own entry, not at a copy, so the caller must not keep it across changes
  // to the set.
  value = ValueAt(index);
  if (position != nullptr) *position = index + 1;
  return 0;
}

int ZrParameterSet::Element(uint32_t index, const ZrString*& name, const ZrString*& value) {
  if (index >= GetNum()) return ERR_ZR_NOT_ALLOWED;
  name = NameAt(index);
  value = ValueAt(index);
  return 0;
}

// Compares each pair of names once, so the time grows with the square of the count. It uses ==,
// not the EqualsIgnoreLanguage of Search.
unsigned short ZrParameterSet::HasDuplicates() {
  for (uint32_t i = 0; i < GetNum(); ++i)
    for (uint32_t j = i + 1; j < GetNum(); ++j)
      if (*NameAt(i) == *NameAt(j)) return 1;
  return 0;
}

// The order of the pairs does not matter: a=1, b=2 equals b=2, a=1. The counts must agree, and
// each pair here needs an equal name and value together somewhere in the other set.
int ZrParameterSet::operator==(const ZrParameterSet& other) {
  if (this == &other) return 1;
  auto& that = const_cast<ZrParameterSet&>(other);
  if (GetNum() != that.GetNum()) return 0;
  for (uint32_t i = 0; i < GetNum(); ++i) {
    bool found = false;
    for (uint32_t j = 0; j < that.GetNum() && !found; ++j)
      found = *NameAt(i) == *that.NameAt(j) && *ValueAt(i) == *that.ValueAt(j);
    if (!found) return 0;
  }
  return 1;
}

ZrTuple::~ZrTuple() = default;
