// One character with its code set and language: held or referring into a
// buffer, mapped between code sets through Unicode, classified by its
// collation weight, case-converted through the Unicode properties table and
// compared as a one-character text.
#include "zrchar.h"

#include <cctype>
#include <cstring>

#include "zrcodeset.h"
#include "zrimage.h"
#include "zrlngcxt.h"
#include "zrordering.h"
#include "zrstring.h"
#include "zrstriter.h"
#include "zrunicodeprops.h"

namespace {

unsigned char Default8(unsigned char codeSet) {
  return codeSet == 255 ? ZrLanguageContext::GetDefault8CodeSet() : codeSet;
}

unsigned char Default16(unsigned char codeSet) {
  return codeSet == 255 ? ZrLanguageContext::GetDefault16CodeSet() : codeSet;
}

unsigned char DefaultLanguage(unsigned char language) {
  return language == 255 ? ZrLanguageContext::GetDefaultLanguage() : language;
}

bool Swapped(unsigned char format) {
  return (format & kZrFormatIntOrderMask) == kZrFormatMsbFirst;
}

}  // namespace

ZrChar::ZrChar(const ZrChar& c)
    : target_(nullptr),
      value_(c.Value()),
      codeSet_(c.codeSet_),
      language_(DefaultLanguage(c.language_)),
      format_(1) {}

ZrChar::ZrChar(unsigned short c, unsigned char codeSet, unsigned char language)
    : target_(nullptr),
      value_(0),
      codeSet_(Default16(codeSet)),
      language_(DefaultLanguage(language)),
      format_(1) {
  value_ = Width() == 2 ? c : static_cast<unsigned short>(c & 0xFF);
}

ZrChar::ZrChar(char c, unsigned char codeSet, unsigned char language)
    : target_(nullptr),
      value_(static_cast<unsigned char>(c)),
      codeSet_(Default8(codeSet)),
      language_(DefaultLanguage(language)),
      format_(1) {}

ZrChar::ZrChar(const char* p, unsigned char codeSet, unsigned char language, unsigned char format)
    : target_(const_cast<char*>(p)),
      value_(0),
      codeSet_(Default8(codeSet)),
      language_(DefaultLanguage(language)),
      format_(format == 255 ? 1 : format) {}

ZrChar::ZrChar(ZrString& s, int offset)
    : target_(s.StrGet() + offset),
      value_(0),
      codeSet_(s.GetCodeSet()),
      language_(s.GetLanguage()),
      format_(1) {}

unsigned short ZrChar::Value() const {
  if (target_ == nullptr) return Width() == 2 ? value_ : static_cast<unsigned short>(value_ & 0xFF);
  if (Width() == 1) return static_cast<unsigned char>(*target_);
  unsigned short unit;
  ShortStore(&unit, target_, format_, 1);
  return unit;
}

// ---- Assignment

ZrChar& ZrChar::operator=(const ZrChar& c) {
  if (&c == this) return *this;
  if (target_ != nullptr) {
    // Written in the target's byte order, as every reader of it reads it.
    *this = c.MapTo(codeSet_).Value();
  } else {
    value_ = c.Value();
    codeSet_ = c.codeSet_;
    language_ = c.language_;
  }
  return *this;
}

ZrChar& ZrChar::operator=(char c) {
  if (target_ != nullptr)
    *target_ = c;
  else
    value_ = static_cast<unsigned char>(c);
  return *this;
}

ZrChar& ZrChar::operator=(unsigned short c) {
  if (target_ == nullptr)
    value_ = c;
  else if (Width() == 1)
    *target_ = static_cast<char>(c);  // an 8-bit slot takes the low byte only
  else
    ShortStore(target_, &c, format_, 1);
  return *this;
}

// ---- Comparison

int32_t ZrChar::Compare(const ZrChar& c, unsigned short op) const {
  if (op == 0xFFFF) op = ZrLanguageContext::GetDefaultCmpOp();
  // A character inside a text in memory order is compared where it stands
  // (a contraction may read on); any other one from a terminated copy.
  char own[4] = {};
  char other[4] = {};
  const char* left = target_;
  if (left == nullptr || (Width() == 2 && Swapped(format_))) {
    const unsigned short v = Value();
    std::memcpy(own, &v, Width() == 2 ? 2 : 1);
    left = own;
  }
  const char* right = c.target_;
  if (right == nullptr || (c.Width() == 2 && Swapped(c.format_))) {
    const unsigned short v = c.Value();
    std::memcpy(other, &v, c.Width() == 2 ? 2 : 1);
    right = other;
  }
  return ZrStrCmp(codeSet_, language_, left, c.codeSet_, c.language_, right, op, 1, 1, nullptr);
}

// ---- Mapping and case

ZrChar ZrChar::MapTo(unsigned char codeSet) const {
  if (codeSet == 0 || codeSet == codeSet_) return ZrChar(*this);
  const unsigned char source = codeSet_ == 0 ? ZrLanguageContext::GetNativeCodeSet() : codeSet_;
  const unsigned short mapped =
      ZrLanguageContext::QueryCodeSet(codeSet)->MapFrom(Value(), source);
  return ZrChar(mapped, codeSet, language_);
}

ZrChar ZrChar::CaseMapped(bool upper, ZrStringIterator* it) const {
  // Without a code set the run-time library's rules apply.
  if (codeSet_ == 0) {
    const int byte = static_cast<unsigned char>(Value());
    return ZrChar(static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte)), 0,
                  language_);
  }
  const ZrUnicodeProps* props =
      ZrLanguageContext::QueryCodeSet(codeSet_)->GetUnicodeProps(Value(), language_);
  const unsigned short mapped =
      props == nullptr ? 0 : (upper ? props->GetUpper() : props->GetLower());
  if (mapped == 0) return ZrChar(*this);
  // A counterpart that this code set cannot hold (it would come out as
  // 0x7F) leaves the character as it is rather than turn a letter into DEL.
  const ZrChar result = ZrChar(mapped, ZrCODESET_UNICODE, language_).MapTo(codeSet_);
  if (result.Value() == 0x7F && mapped != 0x007F) return ZrChar(*this);
  // Only upper case lengthens a text (ß gives S and S).
  if (upper && it != nullptr && props->GetExpansion().GetCount() > 0)
    it->SetOverflow(&props->GetExpansion(), 255);
  return result;
}

ZrChar ZrChar::ToUpper(ZrStringIterator* it) const { return CaseMapped(true, it); }

ZrChar ZrChar::ToLower(ZrStringIterator* it) const { return CaseMapped(false, it); }

// ---- Classification

unsigned short ZrChar::Weight() const {
  const unsigned char codeSet =
      codeSet_ == 0 ? ZrLanguageContext::GetNativeCodeSet() : codeSet_;
  unsigned short ch = Value();
  // A character of the ordering form is a weight already.
  if (codeSet == ZrCODESET_ORDERING) return ch;
  const ZrOrderingTable* table = ZrLanguageContext::QueryCodeSet(codeSet)->GetOrderingTable();
  if (table == nullptr) {
    ch = ZrChar(ch, codeSet, language_).MapTo(ZrCODESET_UNICODE).Value();
    table = ZrLanguageContext::QueryCodeSet(ZrCODESET_UNICODE)->GetOrderingTable();
  }
  const ZrOrdering* element = table != nullptr ? table->Lookup(ch) : nullptr;
  return element != nullptr ? element->GetWeight() : ch;
}

unsigned short ZrChar::IsSpace() const { return Weight() < 0x50 ? 1 : 0; }

unsigned short ZrChar::IsSymbol() const {
  const unsigned short w = Weight();
  return (w >= 0x50 && w <= 0x3EFF) ? 1 : 0;
}

unsigned short ZrChar::IsDigit() const {
  const unsigned short w = Weight();
  return (w >= 0x3F00 && w <= 0x3FFF) ? 1 : 0;
}

unsigned short ZrChar::IsAlpha() const {
  const unsigned short w = Weight();
  return (w >= 0x4000 && (w & 0x8000) == 0) ? 1 : 0;
}

unsigned short ZrChar::IsHan() const { return (Weight() & 0x8000) != 0 ? 1 : 0; }
