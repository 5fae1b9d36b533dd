// Strings and small values across JNI: Java strings into kernel strings
// (16-bit, or mapped into code set 1 for names) with the kernel's length
// limit and null marker, kernel strings into Java strings of any length,
// references and dates in their Java forms.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zrchar.h"
#include "zrdate.h"
#include "zrjbind.h"
#include "zrlngcxt.h"
#include "zrroot.h"

namespace zrjbind {
namespace {

const jsize kLongestString = 32766;
// Strings up to this many characters are mapped in a buffer on the stack.
const unsigned kStackUnits = 1024;

}  // namespace

int JavaStringToZrString(JNIEnv* env, jstring text, ZrString& target, int unicode) {
  if (text == nullptr) {
    target.SetLanguage(ZrRoot::UsesOldNullValues() ? 255 : 254);
    return 1;
  }
  const jsize n = env->GetStringLength(text);
  if (n == 0) {
    target = ZrString("");
    return 1;
  }
  char message[96];
  std::snprintf(message, sizeof message, "Korvex can only handle strings with length less than %d characters !!",
                kLongestString + 1);
  if (n > kLongestString) {
    ThrowText(env, kRuntimeException, message);
    return 0;
  }
  // The kernel's string holds at most kZrStringMaxSize bytes with the
  // terminator: 32,765 16-bit characters. A longer 16-bit text is refused
  // like one beyond the limit, before the kernel's string would overflow.
  if (unicode != 0 && (static_cast<uint32_t>(n) + 1) * 2 > kZrStringMaxSize) {
    ThrowText(env, kRuntimeException, message);
    return 0;
  }
  const jchar* chars = env->GetStringChars(text, nullptr);
  if (chars == nullptr) {
    env->ExceptionClear();
    target = ZrString("");
    return 1;
  }
  if (unicode != 0) {
    ZrString wide(reinterpret_cast<const unsigned short*>(chars), static_cast<unsigned short>(n));
    target.Destruct(wide);
  } else {
    // Mapped from the virtual machine's characters straight into code set 1.
    std::string room(static_cast<size_t>(n), ' ');
    ZrString mapped(room.c_str(), static_cast<unsigned short>(n));
    mapped.SetCodeSetCode(1);
    mapped.SetLanguage(0);
    char* out = mapped.StrGet();
    for (jsize i = 0; i < n; ++i) {
      ZrChar slot(out + i, 1, 0, 1);
      slot = ZrChar(reinterpret_cast<const char*>(chars + i), 253, 0, 1);
    }
    target.Destruct(mapped);
  }
  env->ReleaseStringChars(text, chars);
  return 1;
}

ZrString* JavaStringToNativeCopy(JNIEnv* env, jstring text) {
  auto* copy = new ZrString;
  if (JavaStringToNative(env, text, *copy) == 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

jstring ZrStringToJava(JNIEnv* env, const ZrString& text) {
  if (text.GetLanguage() == 255 || text.IsEmpty()) return env->NewString(nullptr, 0);
  const unsigned length = text.Len();
  if (text.GetCodeSet() == 253)
    return env->NewString(reinterpret_cast<const jchar*>(text.StrGet()), static_cast<jsize>(length));
  // Any other code set is mapped character by character into UTF-16 units,
  // in a buffer sized from the length.
  jchar onStack[kStackUnits];
  std::vector<jchar> onHeap;
  jchar* units = onStack;
  if (length > kStackUnits) {
    onHeap.resize(length);
    units = onHeap.data();
  }
  unsigned char codeSet = text.GetCodeSet();
  if (codeSet == 0) codeSet = ZrLanguageContext::GetNativeCodeSet();
  const unsigned width = ZrString::WidthOf(codeSet);
  const char* source = text.StrGet();
  for (unsigned i = 0; i < length; ++i) {
    unsigned short unit = 0;
    ZrChar out(reinterpret_cast<const char*>(&unit), 253, text.GetLanguage(), 1);
    out = ZrChar(source + i * width, codeSet, text.GetLanguage(), 1);
    units[i] = unit;
  }
  return env->NewString(units, static_cast<jsize>(length));
}

jstring ZrStringToJavaOrNull(JNIEnv* env, const ZrString& text, unsigned short nullStringsDisabled) {
  if (nullStringsDisabled == 0 && (text.GetLanguage() == 255 || text.GetLanguage() == 254)) return nullptr;
  return ZrStringToJava(env, text);
}

ZrRef MakeRef(jint base, jint low, jint high, jint classId) {
  const auto cls = static_cast<uint32_t>(classId);
  return ZrRef(ZrObjId(static_cast<uint32_t>(base), static_cast<uint32_t>(low), static_cast<uint16_t>(high)), 0,
               ZrClassId(static_cast<uint16_t>(cls & 0xFFFF), static_cast<uint16_t>(cls >> 16)));
}

void RefToJava(JNIEnv* env, jintArray target, const ZrRef& ref) {
  if (target == nullptr || env->GetArrayLength(target) < 4) return;
  const jint words[4] = {static_cast<jint>(ref.id.high & 0xFFFF), static_cast<jint>(ref.id.low),
                         static_cast<jint>(ref.id.base), static_cast<jint>(ref.classId.number)};
  env->SetIntArrayRegion(target, 0, 4, words);
}

void DateTimeToJava(JNIEnv* env, const ZrDateTime& value, jintArray target) {
  if (target == nullptr || env->GetArrayLength(target) < 6) return;
  jint fields[6] = {0, 0, 0, 0, 0, 0};
  if (!value.IsNullValue()) {
    fields[0] = value.date.year;
    fields[1] = value.date.month;
    fields[2] = value.date.day;
    fields[3] = value.time.hour;
    fields[4] = value.time.minute;
    fields[5] = value.time.second;
  }
  env->SetIntArrayRegion(target, 0, 6, fields);
}

}  // namespace zrjbind
