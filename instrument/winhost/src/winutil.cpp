// The 40 natives of orvn.common.systemutil.WinUtil. Java texts arrive as
// modified UTF-8 and are narrowed to 8-bit text; a character above U+07FF
// empties the text, and makes the registry natives fail without touching
// the registry; the logon native refuses a name or password with any
// character above U+00FF. 8-bit texts go back to Java as Latin-1, correctly
// encoded.
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "orvn_common_systemutil_WinUtil.h"
#include "port/hostport.h"
#include "winregkey.h"
#include "wintext.h"

using namespace winhost;

namespace {

// Bounds of one sleep in AwaitState: the lower one keeps a tiny or zero wait hint from turning the
// loop into a busy poll, the upper one keeps a huge hint from hiding a finished change for long.
const int kMinServiceWaitMs = 1000;
const int kMaxServiceWaitMs = 10000;

struct Text {
  std::string value;
  bool ok = true;     // false when a character above U+07FF emptied it
  bool clean = true;  // ok, and no character above U+00FF was cut to its low 8 bits
};

Text Narrow(JNIEnv* env, jstring s) {
  Text text;
  if (s == nullptr) return text;
  const char* utf = env->GetStringUTFChars(s, nullptr);
  if (utf == nullptr) return text;
  bool cut = false;
  text.ok = NarrowModifiedUtf8(std::string(utf, static_cast<size_t>(env->GetStringUTFLength(s))), text.value, &cut);
  text.clean = text.ok && !cut;
  env->ReleaseStringUTFChars(s, utf);
  return text;
}

// NewStringUTF reads modified UTF-8, so a byte above 0x7F has to become two first: 0xE9 goes out
// as 0xC3 0xA9.
jstring Widen(JNIEnv* env, const std::string& text) { return env->NewStringUTF(Latin1ToModifiedUtf8(text).c_str()); }

jchar FirstChar(const std::string& utf8) { return FirstCodePoint(utf8); }

// Key path and value name of a registry native, both narrowed cleanly.
bool RegistryNames(JNIEnv* env, jstring key, jstring name, std::string& path, std::string& value) {
  // Both names are converted before either is judged; on false the one that failed is empty, so
  // callers must test the result before they open or create a key.
  Text k = Narrow(env, key), n = Narrow(env, name);
  path = k.value;
  value = n.value;
  return k.ok && n.ok;
}

// The service wait: a tenth of the wait hint, 1 to 10 seconds,
// while the check point grows or the hint has not passed since it last did.
bool AwaitState(const std::string& name, ServiceState pending, ServiceState wanted) {
  ServiceStatus status{};
  if (!ServiceQuery(name, status)) return false;
  auto since = std::chrono::steady_clock::now();
  uint32_t checkPoint = status.checkPoint;
  while (status.state == pending) {
    // A hint of 30000 ms gives a 3000 ms sleep, 2000 gives 200 and is raised to 1000, 200000 gives
    // 20000 and is cut to 10000.
    int wait = static_cast<int>(status.waitHintMs / 10);
    wait = wait < kMinServiceWaitMs ? kMinServiceWaitMs : wait > kMaxServiceWaitMs ? kMaxServiceWaitMs : wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    if (!ServiceQuery(name, status)) break;
    // Progress restarts the time allowed. With a hint of 0 and no progress the loop ends after one
    // sleep, but the status was queried again first, so a change finished during that sleep still
    // counts.
    if (status.checkPoint > checkPoint) {
      checkPoint = status.checkPoint;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(status.waitHintMs)) {
      break;
    }
  }
  return status.state == wanted;
}

}  // namespace

extern "C" {

// On unusable names or a key that does not open, the caller's own def reference goes back
// untouched. Once the key is open the default travels through ReadText as 8-bit text, and the
// answer is a new Java string.
JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_readRegStr(JNIEnv* env, jclass, jint hive, jstring key,
                                                                       jstring name, jstring def) {
  std::string path, value;
  if (!RegistryNames(env, key, name, path, value)) return def;
  WinRegKey regKey;
  if (!regKey.Open(hive, path, kKeyRead)) return def;
  return Widen(env, regKey.ReadText(value, Narrow(env, def).value));
}

// Without create this is readRegStr, which opens for reading and makes no key. With it the key is
// created with full access, which also lets a missing value be stored with its default.
JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getRegStr(JNIEnv* env, jclass cls, jint hive, jstring key,
                                                                      jstring name, jstring def, jboolean create) {
  if (!create) return Java_orvn_common_systemutil_WinUtil_readRegStr(env, cls, hive, key, name, def);
  std::string path, value;
  if (!RegistryNames(env, key, name, path, value)) return def;
  WinRegKey regKey;
  if (!regKey.Create(hive, path, kKeyAllAccess)) return def;
  return Widen(env, regKey.ReadText(value, Narrow(env, def).value));
}

// The text must narrow cleanly as well: otherwise a character above U+07FF would store an empty
// string over the old value. A null text passes as empty.
JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_writeRegStr(JNIEnv* env, jclass, jint hive, jstring key,
                                                                         jstring name, jstring text) {
  std::string path, value;
  Text t = Narrow(env, text);
  if (!RegistryNames(env, key, name, path, value) || !t.ok) return JNI_FALSE;
  WinRegKey regKey;
  return regKey.Create(hive, path, kKeyAllAccess) && regKey.WriteText(value, t.value);
}

// The create flag picks both the call and the access right; either failing gives def. Numbers
// cross as uint32_t with their bits kept, so a default of -1 becomes 0xFFFFFFFF and returns as -1.
JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_getRegInt(JNIEnv* env, jclass, jint hive, jstring key,
                                                                   jstring name, jint def, jboolean create) {
  std::string path, value;
  if (!RegistryNames(env, key, name, path, value)) return def;
  WinRegKey regKey;
  if (create ? !regKey.Create(hive, path, kKeyAllAccess) : !regKey.Open(hive, path, kKeyRead)) return def;
  return static_cast<jint>(regKey.ReadNumber(value, static_cast<uint32_t>(def)));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_writeRegInt(JNIEnv* env, jclass, jint hive, jstring key,
                                                                         jstring name, jint number) {
  std::string path, value;
  if (!RegistryNames(env, key, name, path, value)) return JNI_FALSE;
  WinRegKey regKey;
  return regKey.Create(hive, path, kKeyAllAccess) && regKey.WriteNumber(value, static_cast<uint32_t>(number));
}

// Failures are not told apart: unusable names, a key that cannot be had and a missing value all
// leave bytes empty and give an array of length 0. Null comes back only when the array itself
// cannot be made.
JNIEXPORT jbyteArray JNICALL Java_orvn_common_systemutil_WinUtil_getRegBin(JNIEnv* env, jclass, jint hive, jstring key,
                                                                         jstring name) {
  std::string path, value, bytes;
  WinRegKey regKey;
  if (RegistryNames(env, key, name, path, value) && regKey.Create(hive, path, kKeyAllAccess))
    regKey.ReadBytes(value, bytes);
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (array != nullptr && !bytes.empty())
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_writeRegBin(JNIEnv* env, jclass, jint hive, jstring key,
                                                                         jstring name, jbyteArray array) {
  std::string path, value;
  // A null array is refused here, before GetArrayLength and before a key is created; an empty
  // array goes on and is written as an empty value.
  if (!RegistryNames(env, key, name, path, value) || array == nullptr) return JNI_FALSE;
  std::string bytes(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  if (!bytes.empty())
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(&bytes[0]));
  WinRegKey regKey;
  return regKey.Create(hive, path, kKeyAllAccess) && regKey.WriteBytes(value, bytes);
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getRegKey(JNIEnv* env, jclass) {
  std::string key = "Sof";
  // Four backslashes in the literal are two in the text, so Java receives Software, two
  // backslashes and Clients, 17 characters. All are ASCII, which modified UTF-8 leaves as they
  // are.
  key += "tware\\\\Cl";
  key += "ients";
  return env->NewStringUTF(key.c_str());
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getDL(JNIEnv* env, jclass, jstring text) {
  return Widen(env, DecoratedLicence(Narrow(env, text).value));
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getSecureVal(JNIEnv* env, jclass, jstring text) {
  return Widen(env, Unscrambled(Narrow(env, text).value, SecureValueKey()));
}

JNIEXPORT jchar JNICALL Java_orvn_common_systemutil_WinUtil_getDecimalSeparator(JNIEnv*, jclass) {
  return FirstChar(UserLocale().decimal);
}

JNIEXPORT jchar JNICALL Java_orvn_common_systemutil_WinUtil_getDateSeparator(JNIEnv*, jclass) {
  return FirstChar(UserLocale().dateSeparator);
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getShortDateFormatString(JNIEnv* env, jclass) {
  return env->NewStringUTF(UserLocale().shortDate.c_str());
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getLongDateFormatString(JNIEnv* env, jclass) {
  return env->NewStringUTF(UserLocale().longDate.c_str());
}

JNIEXPORT jchar JNICALL Java_orvn_common_systemutil_WinUtil_getTimeSeparator(JNIEnv*, jclass) {
  return FirstChar(UserLocale().timeSeparator);
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getTimeFormatString(JNIEnv* env, jclass) {
  return env->NewStringUTF(UserLocale().time.c_str());
}

// The designators are UTF-8 and may be in any script; Widen would treat each byte as a Latin-1
// character, so they take Utf8ToModifiedUtf8 instead.
JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getAMDesignator(JNIEnv* env, jclass) {
  return env->NewStringUTF(Utf8ToModifiedUtf8(UserLocale().am).c_str());
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getPMDesignator(JNIEnv* env, jclass) {
  return env->NewStringUTF(Utf8ToModifiedUtf8(UserLocale().pm).c_str());
}

JNIEXPORT jchar JNICALL Java_orvn_common_systemutil_WinUtil_getListSeparator(JNIEnv*, jclass) {
  return FirstChar(UserLocale().list);
}

JNIEXPORT jchar JNICALL Java_orvn_common_systemutil_WinUtil_getGroupingSymbol(JNIEnv*, jclass) {
  return FirstChar(UserLocale().thousands);
}

// -1 marks a failed query, which keeps it apart from a full drive with 0 bytes free.
JNIEXPORT jlong JNICALL Java_orvn_common_systemutil_WinUtil_getDriveFreeSpace(JNIEnv* env, jclass, jstring drive) {
  int64_t freeBytes = 0, total = 0;
  return DriveSpace(Narrow(env, drive).value, freeBytes, total) ? freeBytes : -1;
}

JNIEXPORT jlong JNICALL Java_orvn_common_systemutil_WinUtil_getDriveCapacity(JNIEnv* env, jclass, jstring drive) {
  int64_t freeBytes = 0, total = 0;
  return DriveSpace(Narrow(env, drive).value, freeBytes, total) ? total : -1;
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getDriveLabel(JNIEnv* env, jclass, jstring drive) {
  return Widen(env, DriveLabel(Narrow(env, drive).value));
}

JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_isLocalFixedDrive(JNIEnv* env, jclass, jstring drive) {
  return IsLocalFixedDrive(Narrow(env, drive).value) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_orvn_common_systemutil_WinUtil_invokeHelp(JNIEnv* env, jclass, jstring file, jint topic) {
  if (CurrentHelpViewer().ShowTopic(Narrow(env, file).value, topic)) return;
  std::fprintf(stderr, "Help topic %ld not found!\n", static_cast<long>(topic));
  std::fflush(stderr);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_authenticateUser(JNIEnv* env, jclass, jstring user,
                                                                          jstring password) {
  // A cut or emptied name or password could match another account's or be
  // taken for an empty one: it fails as a wrong logon does.
  Text u = Narrow(env, user), p = Narrow(env, password);
  if (!u.clean || !p.clean) return -2;
  return CurrentAuthenticator().Logon(u.value, p.value);
}

// The result is the handle that releaseMutex needs later; 0 means that no mutex was obtained, be
// it held already or badly named.
JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_createMutex(JNIEnv* env, jclass, jstring name) {
  return MutexCreate(Narrow(env, name).value);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_releaseMutex(JNIEnv*, jclass, jint handle) {
  return MutexRelease(handle) ? JNI_TRUE : JNI_FALSE;
}

// ServiceStart has to succeed before the wait begins. The call blocks its Java thread for a second
// or more while the service is pending, and false can also mean that the wait ended before the
// service reached kRunning.
JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_startService(JNIEnv* env, jclass, jstring name) {
  std::string service = Narrow(env, name).value;
  return ServiceStart(service) && AwaitState(service, ServiceState::kStartPending, ServiceState::kRunning);
}

JNIEXPORT jboolean JNICALL Java_orvn_common_systemutil_WinUtil_stopService(JNIEnv* env, jclass, jstring name) {
  std::string service = Narrow(env, name).value;
  return ServiceStop(service) && AwaitState(service, ServiceState::kStopPending, ServiceState::kStopped);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_totalPhysicalMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().totalPhysical);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_freePhysicalMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().freePhysical);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_totalPagingMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().totalPaging);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_freePagingMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().freePaging);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_totalVirtualMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().totalVirtual);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_freeVirtualMemory(JNIEnv*, jclass) {
  return static_cast<jint>(Memory().freeVirtual);
}

JNIEXPORT jint JNICALL Java_orvn_common_systemutil_WinUtil_numberOfProcessors(JNIEnv*, jclass) { return Processors(); }

JNIEXPORT jlong JNICALL Java_orvn_common_systemutil_WinUtil_getTimeMillis(JNIEnv*, jclass) {
  // The cast comes before the multiplication so that the product is 64-bit: 1700000000 * 1000 does
  // not fit into 32 bits. The source counts whole seconds, so the last three digits are 0.
  return static_cast<jlong>(std::time(nullptr)) * 1000;
}

JNIEXPORT jlong JNICALL Java_orvn_common_systemutil_WinUtil_getMillisSinceStart(JNIEnv*, jclass) {
  return MillisSinceStart();
}

JNIEXPORT jstring JNICALL Java_orvn_common_systemutil_WinUtil_getFolderFromCSIDL(JNIEnv* env, jclass, jint csidl) {
  std::string path;
  if (!FolderOf(csidl, path)) return nullptr;
  // A folder path can hold characters beyond Latin-1, so it goes through UTF-16 and NewString,
  // which takes the length in 16-bit units, not in characters or bytes.
  std::u16string utf16 = Utf8ToUtf16(path);
  return env->NewString(reinterpret_cast<const jchar*>(utf16.data()), static_cast<jsize>(utf16.size()));
}

}  // extern "C"
