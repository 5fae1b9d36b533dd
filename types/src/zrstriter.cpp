// The string iterator: walking a text of any code set character by
// character, handing out the overflow list of a character that stands for
// several, and the weight walk that applies the collation data of the
// character's code set (variants of tailored languages, contractions and
// expansions) to produce the ordering form.
#include "zrstriter.h"

#include <cstring>

#include "zrcodeset.h"
#include "zrimage.h"
#include "zrintllist.h"
#include "zrlngcxt.h"
#include "zrordering.h"
#include "zrstring.h"

namespace {

// Code 255 asks for the default language of the language context; any other value passes through
// unchanged.
unsigned char DefaultLanguage(unsigned char language) {
  return language == 255 ? ZrLanguageContext::GetDefaultLanguage() : language;
}

}  // namespace

// ---- Construction

ZrStringIterator::ZrStringIterator()
    : data_(nullptr),
      codeSet_(0),
      language_(0),
      script_(0),
      overflow_(nullptr),
      overflowIndex_(0),
      overflowCodeSet_(0),
      format_(1),
      ownedBuffer_(nullptr) {}

// The language is resolved before the script, because the script is looked up under the resolved
// language. ownedBuffer_ is set to null without being freed, so this suits construction and not an
// iterator that already holds a buffer.
void ZrStringIterator::Init(const char* p, unsigned char codeSet, unsigned char language,
                            unsigned char format) {
  data_ = const_cast<char*>(p);
  codeSet_ = codeSet;
  language_ = DefaultLanguage(language);
  script_ = ZrLanguageContext::QueryCodeSet(codeSet_)->GetScript(language_);
  overflow_ = nullptr;
  overflowIndex_ = 0;
  overflowCodeSet_ = 0;
  format_ = format == 255 ? 1 : format;
  ownedBuffer_ = nullptr;
}

ZrStringIterator::ZrStringIterator(ZrString& s) {
  Init(s.StrGet(), s.GetCodeSet(), s.GetLanguage(), kZrFormatInMemory);
}

ZrStringIterator::ZrStringIterator(const char* p, unsigned char codeSet, unsigned char language,
                                   unsigned char format) {
  Init(p, codeSet == 255 ? ZrLanguageContext::GetDefault8CodeSet() : codeSet, language, format);
}

// Differs from the 8-bit form only in what code set 255 selects: here it is the default 16-bit
// code set.
ZrStringIterator::ZrStringIterator(unsigned short* p, unsigned char codeSet,
                                   unsigned char language, unsigned char format) {
  Init(reinterpret_cast<const char*>(p),
       codeSet == 255 ? ZrLanguageContext::GetDefault16CodeSet() : codeSet, language, format);
}

ZrStringIterator::ZrStringIterator(ZrChar& c) {
  const unsigned short width = c.GetCodeSet() > 224 ? 2 : 1;
  // The zero-filled buffer has room for the character and a terminator of the same width. Code set
  // 230, for example, gives width 2 and four bytes: two for the value, two left zero.
  char* buffer = new char[2 * width]();
  const unsigned short value = c.Value();
  std::memcpy(buffer, &value, width);
  Init(buffer, c.GetCodeSet(), c.GetLanguage(), 1);
  // Set after Init, which clears the field; otherwise the destructor would not free the buffer.
  ownedBuffer_ = buffer;
}

// The copy walks the same text and overflow list with its own position, but owns no buffer, so the
// text is freed once. A copy of an iterator built from a ZrChar must therefore not be used after
// that iterator is gone.
ZrStringIterator::ZrStringIterator(const ZrStringIterator& other)
    : data_(other.data_),
      codeSet_(other.codeSet_),
      language_(other.language_),
      script_(other.script_),
      overflow_(other.overflow_),
      overflowIndex_(other.overflowIndex_),
      overflowCodeSet_(other.overflowCodeSet_),
      format_(other.format_),
      ownedBuffer_(nullptr) {}

ZrStringIterator& ZrStringIterator::operator=(const ZrStringIterator& other) {
  // Without this test, self-assignment would free the buffer that data_ still points into.
  if (&other == this) return *this;
  delete[] ownedBuffer_;
  ownedBuffer_ = nullptr;
  data_ = other.data_;
  codeSet_ = other.codeSet_;
  language_ = other.language_;
  script_ = other.script_;
  overflow_ = other.overflow_;
  overflowIndex_ = other.overflowIndex_;
  overflowCodeSet_ = other.overflowCodeSet_;
  format_ = other.format_;
  return *this;
}

ZrStringIterator::~ZrStringIterator() { delete[] ownedBuffer_; }

// ---- Walking

bool ZrStringIterator::OverflowPending() const {
  return overflow_ != nullptr && static_cast<uint32_t>(overflowIndex_) < overflow_->GetCount();
}

// A text position is left only after its overflow list is used up. With a list of two, the steps
// before the first and second reads stay put; the step after the second drops the list and moves
// data_ by one unit.
ZrStringIterator& ZrStringIterator::operator++() {
  if (overflow_ != nullptr) {
    if (OverflowPending()) return *this;  // the character is still being handed out
    overflow_ = nullptr;
  }
  if (data_ != nullptr) data_ += Width();
  return *this;
}

ZrStringIterator ZrStringIterator::operator++(int) {
  ZrStringIterator before(*this);
  ++*this;
  return before;
}

// Unlike the forward step, this ignores a pending overflow list, and no start of the text is kept
// to check against. The caller must stay within the text.
ZrStringIterator& ZrStringIterator::operator--() {
  if (data_ != nullptr) data_ -= Width();
  return *this;
}

ZrStringIterator ZrStringIterator::operator--(int) {
  ZrStringIterator before(*this);
  --*this;
  return before;
}

void ZrStringIterator::Step(unsigned short forward) {
  if (forward != 0)
    ++*this;
  else
    --*this;
}

unsigned short ZrStringIterator::CurrentUnit() const {
  // The cast prevents sign extension: byte 0xE4 gives 228, not 0xFFE4.
  if (Width() == 1) return static_cast<unsigned char>(*data_);
  unsigned short unit;
  ShortStore(&unit, data_, format_, 1);
  return unit;
}

// Reading has a side effect while an overflow list is pending: each call uses up one entry.
// Otherwise the position is unchanged and the result is built on the text address itself.
ZrChar ZrStringIterator::operator*() {
  if (OverflowPending())
    return ZrChar(overflow_->At(static_cast<uint32_t>(overflowIndex_++)), overflowCodeSet_,
                  language_);
  if (data_ == nullptr) return ZrChar(static_cast<unsigned short>(0), codeSet_, language_);
  return ZrChar(data_, codeSet_, language_, format_);
}

unsigned short ZrStringIterator::IsEOS() const {
  if (data_ == nullptr) return 1;
  // A pending list holds off the end, so its remaining characters are still delivered.
  return (CurrentUnit() == 0 && !OverflowPending()) ? 1 : 0;
}

// Only the pointer is kept, so the list must live until it has been handed out. Code set 255 means
// that of the iterator.
void ZrStringIterator::SetOverflow(const ZrWCharList* list, unsigned char codeSet) {
  overflow_ = list;
  overflowIndex_ = 0;
  overflowCodeSet_ = codeSet == 255 ? codeSet_ : codeSet;
}

// If op sets an overflow list on this iterator, the step stays on the character and the following
// rounds pass the list's entries through op as well. With 8-bit output and outEnd four bytes on,
// three characters are written at offsets 0 to 2; at offset 3 the test 3 + 2 > 4 stops the loop
// and the terminator goes there.
void ZrStringIterator::Transform(ZrStringIterator& out, ZrCharOperation& op, const char* outEnd) {
  const unsigned short outWidth = out.Width();
  bool cut = false;
  while (!IsEOS()) {
    // Room for this character and the terminator.
    if (outEnd != nullptr && out.data_ + 2 * outWidth > outEnd) {
      cut = true;
      break;
    }
    // Read just once per round, since a second read would consume another overflow entry.
    ZrChar c = **this;
    *out = op(c, *this);
    ++out;
    ++*this;
  }
  // The terminator.
  if (outWidth == 1)
    *out = static_cast<char>(0);
  else
    *out = static_cast<unsigned short>(0);
  ++out;
  // After a complete run both iterators stand behind their terminators; after a cut this one stays
  // at the first character not transferred.
  if (!cut) ++*this;
}

// ---- The weight walk

unsigned short ZrStringIterator::TakeCharacter(unsigned char& codeSet, bool& fromOverflow) {
  // Taking from the list advances its index, while a text character is only looked at; the caller
  // does the stepping.
  if (OverflowPending()) {
    fromOverflow = true;
    codeSet = overflowCodeSet_;
    return overflow_->At(static_cast<uint32_t>(overflowIndex_++));
  }
  fromOverflow = false;
  codeSet = codeSet_;
  return CurrentUnit();
}

// At the end of the text the result is 0 and the text position stays, so further calls give 0
// again.
unsigned short ZrStringIterator::GetNextOrder(unsigned short trackScript) {
  if (data_ == nullptr) return 0;

  // 1. A text in the ordering form holds its weights, low byte first.
  if (codeSet_ == ZrCODESET_ORDERING && !OverflowPending()) {
    const unsigned short weight = static_cast<unsigned short>(
        static_cast<unsigned char>(data_[0]) | (static_cast<unsigned char>(data_[1]) << 8));
    if (weight != 0) ++*this;
    return weight;
  }

  // 2. The current character, from the overflow list or the text.
  unsigned char codeSet = 0;
  bool fromOverflow = false;
  unsigned short ch = TakeCharacter(codeSet, fromOverflow);

  // 3. An expansion weight is its own weight.
  if (codeSet == ZrCODESET_ORDERING) {
    // After the last expansion weight this step drops the list and finally passes the character
    // that was expanded.
    ++*this;
    return ch;
  }

  // 4. The code set's ordering table, or Unicode's for a mapped character.
  if (codeSet == 0) codeSet = ZrLanguageContext::GetNativeCodeSet();
  const ZrCodeSet* set = ZrLanguageContext::QueryCodeSet(codeSet);
  const ZrOrderingTable* table = set->GetOrderingTable();
  // Remembered for the contraction search, where the following characters must be mapped to
  // Unicode too before they can be compared.
  const bool mapped = table == nullptr;
  if (mapped) {
    ch = ZrChar(ch, codeSet, language_).MapTo(ZrCODESET_UNICODE).Value();
    table = ZrLanguageContext::QueryCodeSet(ZrCODESET_UNICODE)->GetOrderingTable();
  }

  // 5. The end of the text.
  if (ch == 0) return 0;

  // 6. A character without collation data is its own weight.
  const ZrOrdering* element = table != nullptr ? table->Lookup(ch) : nullptr;
  if (element == nullptr) {
    ++*this;
    // The two wildcard weights and values from 0xFFF0 up leave the tracked script as it was.
    if (trackScript != 0 && ch != ZrString::AsteriskWeight() && ch != ZrString::QuestionWeight() &&
        ch < 0xFFF0)
      script_ = ZrSCRIPT_NO_COLLATION;
    return ch;
  }

  // 7. The variant of a tailored language, then contractions with the
  // characters that follow.
  if (element->HasVariants()) {
    const ZrLanguage* language = ZrLanguageContext::QueryLanguage(language_);
    if (language != nullptr && language->IsTailored()) {
      const ZrLanguageList& languages = element->GetLanguages();
      for (uint32_t i = 0; i < languages.GetCount(); ++i) {
        // Languages and variants are parallel lists: the index of the language selects its
        // variant. A null entry keeps the base element.
        if (languages.At(i) == language) {
          if (const ZrOrdering* variant = element->GetVariants().At(i)) element = variant;
          break;
        }
      }
    }
  }
  // An overflow character has no text behind it to contract with.
  while (element->HasContractions() && !fromOverflow) {
    ++*this;
    unsigned char nextCodeSet = 0;
    bool nextFromOverflow = false;
    unsigned short next = TakeCharacter(nextCodeSet, nextFromOverflow);
    if (mapped) next = ZrChar(next, nextCodeSet, language_).MapTo(ZrCODESET_UNICODE).Value();
    const ZrWCharList& follow = element->GetFollowCharacters();
    const ZrOrdering* contracted = nullptr;
    // A zero never matches, so a contraction cannot run past the terminator.
    for (uint32_t i = 0; next != 0 && i < follow.GetCount(); ++i) {
      if (follow.At(i) == next) {
        contracted = element->GetFollowElements().At(i);
        break;
      }
    }
    if (contracted == nullptr) {
      // Back to the last character that belongs to the match, so that the final step moves just
      // past it.
      data_ -= Width();
      break;
    }
    // The search goes on from the contracted element, so the longest chain reachable character by
    // character wins.
    element = contracted;
  }

  // 8. The weight, and the script of the character.
  const unsigned short weight = element->GetWeight();
  if (trackScript != 0)
    script_ = element->GetScript() != nullptr ? element->GetScript()->GetCode()
                                              : set->GetScript(language_);

  // 9. Expansion weights come out next.
  if (element->HasExpansion()) SetOverflow(&element->GetExpansion(), ZrCODESET_ORDERING);

  // 10.
  ++*this;
  // With an expansion pending, the step before this left the text position alone; the next calls
  // return the expansion weights through step 3.
  return weight;
}
