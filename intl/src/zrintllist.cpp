// The typed lists of the code-set library over the contiguous array of the
// foundation: builders from 0-ended data, typed reads and appends.
#include "zrintllist.h"

#include "zrlngcxt.h"

namespace {

// Number of values before the first zero one.
template <class T>
int ZeroEndedCount(const T* values) {
  int count = 0;
  while (values != nullptr && values[count] != T()) ++count;
  return count;
}

// Appends the 0-ended `values` to `list`, sized for them first.
template <class T>
void AppendAll(ZrCList& list, const T* values) {
  int count = ZeroEndedCount(values);
  list.SizeSet(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) list.Insert(list.GetCount(), &values[i]);
}

// The element at `index` read as a T, T() past the end.
template <class T>
T Read(const ZrCList& list, uint32_t index) {
  T value = T();
  const_cast<ZrCList&>(list).Get(index, &value);
  return value;
}

}  // namespace

ZrWCharList::ZrWCharList(const unsigned short* values) : ZrWCharList() { AppendAll(*this, values); }

unsigned short ZrWCharList::At(uint32_t index) const { return Read<unsigned short>(*this, index); }

int ZrWCharList::Append(unsigned short value) { return Insert(GetCount(), &value); }

ZrLanguageList::ZrLanguageList(ZrLanguage* const* languages) : ZrLanguageList() {
  AppendAll(*this, languages);
  for (int i = 0; i < ZeroEndedCount(languages); ++i) languages[i]->SetTailored();
}

const ZrLanguage* ZrLanguageList::At(uint32_t index) const {
  return Read<const ZrLanguage*>(*this, index);
}

int ZrLanguageList::Append(const ZrLanguage* language) { return Insert(GetCount(), &language); }

ZrOrderingList::ZrOrderingList(const ZrOrdering* const* elements) : ZrOrderingList() {
  AppendAll(*this, elements);
}

const ZrOrdering* ZrOrderingList::At(uint32_t index) const {
  return Read<const ZrOrdering*>(*this, index);
}

int ZrOrderingList::Append(const ZrOrdering* element) { return Insert(GetCount(), &element); }

ZrUnicodePropsList::ZrUnicodePropsList(ZrUnicodeProps* const* entries) : ZrUnicodePropsList() {
  AppendAll(*this, entries);
}

ZrUnicodeProps* ZrUnicodePropsList::At(uint32_t index) const {
  return Read<ZrUnicodeProps*>(*this, index);
}

int ZrUnicodePropsList::Append(ZrUnicodeProps* entry) { return Insert(GetCount(), &entry); }
