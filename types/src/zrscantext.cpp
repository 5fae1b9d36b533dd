// The 8-bit text of a scan and the null print text test (zrscantext.h).
#include "zrscantext.h"

#include <cstring>

#include "zrstring.h"
#include "zrtypemgr.h"

const ZrString& ZrEightBitText(const ZrString& text, ZrString& scratch) {
  if (text.Width() == 1) return text;
  scratch = ZrString(ZrString::GetDefault8CodeSet(), ZrString::GetDefaultLanguage());
  scratch += text;
  return scratch;
}

int ZrBeginsWithNullText(const char* chars, size_t length) {
  ZrString scratch;
  const ZrString& null = ZrEightBitText(ZrTypeMgr::GetNullPrintString(), scratch);
  const size_t nullLength = null.Len();
  return length >= nullLength && std::memcmp(chars, null.StrGet(), nullLength) == 0;
}
