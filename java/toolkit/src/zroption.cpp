// One option or positional parameter of a tool: its registration texts, its
// state (not given, set, reset) and the typed readings of its value.
#include <cstdint>

#include "zrapplication.h"

namespace {
// Null becomes an empty string, so the readings below need a single test, IsEmpty, for a text that
// was not registered.
ZrString Text(const char* s) { return s != nullptr ? ZrString(s) : ZrString(); }
}  // namespace

ZrOption::ZrOption(HASOPTION kind, const char* name, const char* help, HASARGUMENT argumentKind,
                   const char* argumentName, const char* defaultValue, const char* setValue, const char* resetValue)
    : kind_(kind),
      name_(Text(name)),
      help_(Text(help)),
      argumentKind_(argumentKind),
      argumentName_(Text(argumentName)),
      default_(Text(defaultValue)),
      setValue_(Text(setValue)),
      resetValue_(Text(resetValue)) {}

// A value given on the command line wins, then the text for the set or reset state, then the
// default. "+size" without a reset text thus reads the default "16". Null when the chosen text is
// empty.
const char* ZrOption::GetActualValue() const {
  const ZrString* value = &default_;
  if (!actual_.IsEmpty()) {
    value = &actual_;
  } else if (state_ == SET && !setValue_.IsEmpty()) {
    value = &setValue_;
  } else if (state_ == RESET && !resetValue_.IsEmpty()) {
    value = &resetValue_;
  }
  return value->IsEmpty() ? nullptr : value->StrGet();
}

// Without a text the state itself is the answer: 1 when set, otherwise 0. With one, only its first
// character decides, so "false" reads as 0 and "yes" gives -2037.
int ZrOption::GetActualValue(unsigned short& value) const {
  const char* text = GetActualValue();
  if (text == nullptr) {
    value = state_ == SET ? 1 : 0;
    return 0;
  }
  switch (text[0]) {
    case '0': case 'F': case 'f': value = 0; return 0;
    case '1': case 'T': case 't': value = 1; return 0;
    default: return -2037;
  }
}

// Reads decimal digits and an optional unit: "2k" is 2 << 10 = 2048. Other characters after the
// digits are ignored, so "5x" is 5. A text that begins with no digit, a sign included, gives -2037
// and leaves `value` unchanged.
int ZrOption::GetActualValue(int32_t& value) const {
  const char* text = GetActualValue();
  if (text == nullptr) return -2026;
  if (text[0] < '0' || text[0] > '9') return -2037;
  uint64_t number = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    number &= 0xFFFFFFFFu;  // the result is a 32-bit long
  }
  int shift = 0;
  switch (*p) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: break;
  }
  // Only the low 32 bits are kept; a shift by 40 leaves none of them, so "1T" is 0.
  number = shift >= 32 ? 0 : (number << shift) & 0xFFFFFFFFu;
  value = static_cast<int32_t>(static_cast<uint32_t>(number));
  return 0;
}

int ZrOption::GetActualValue(ZrString& value) const {
  const char* text = GetActualValue();
  if (text == nullptr) return -2026;
  value = ZrString(text);
  return 0;
}
