// Kernel result codes as Java exceptions and warnings: the choice of the
// exception class by rule, the message "<catalog text> (<code>)", and the
// chain of NativeErrorInfo details made from the thread's kernel error
// details (consumed once) or, for the codes of a database not found, from a
// description of the configuration and the database's names.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zrbase.h"
#include "zrconfig.h"
#include "zrerrdetail.h"
#include "zrerror.h"
#include "zrjbind.h"
#include "zrroot.h"

namespace zrjbind {

// Defined outside the unnamed namespace because natives in other files name it too, for example
// when they hand it to ThrowText.
const char* const kRuntimeException = "com/zarn/rt/backend/zarn/LibraryRuntimeException";

namespace {

const char* const kLibraryException = "com/zarn/rt/backend/zarn/LibraryException";
const char* const kNotFoundException = "com/zarn/rt/backend/zarn/DatabaseNotFoundException";
const char* const kLockException = "com/zarn/rt/backend/zarn/LockNotGrantedException";
const char* const kInfoClass = "com/zarn/rt/db/NativeErrorInfo";
// The arguments in order: code, text, context, next detail. MakeInfo passes them in this order,
// and a Java constructor with another signature is not found, which silently drops the details.
const char* const kInfoSignature = "(ILjava/lang/String;Ljava/lang/String;Lcom/zarn/rt/db/NativeErrorInfo;)V";
// Message, code, detail. A class whose name reaches ThrowWith needs a constructor of this form,
// including the names callers pass to ThrowClassError.
const char* const kExceptionSignature = "(Ljava/lang/String;ILcom/zarn/rt/db/NativeErrorInfo;)V";

// A NativeErrorInfo, or null when Java could not make one (its exception is
// then cleared: the detail is left out, the failure still reported).
jobject MakeInfo(JNIEnv* env, int code, const ZrString& text, const ZrString& context, jobject next) {
  jclass cls = env->FindClass(kInfoClass);
  if (cls == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jmethodID init = env->GetMethodID(cls, "<init>", kInfoSignature);
  jobject info = nullptr;
  // Without the constructor, info stays null and the pending NoSuchMethodError is cleared below,
  // the same way as a failed NewObject.
  if (init != nullptr) {
    jstring t = ZrStringToJava(env, text);
    jstring c = ZrStringToJava(env, context);
    info = env->NewObject(cls, init, static_cast<jint>(code), t, c, next);
    // BaseDetails calls this once per detail, so the strings are released here rather than piling
    // up as local references until the native returns. The info itself is left as a local
    // reference for the caller.
    env->DeleteLocalRef(t);
    env->DeleteLocalRef(c);
  }
  if (info == nullptr) env->ExceptionClear();
  env->DeleteLocalRef(cls);
  return info;
}

ZrString PrintRef(const ZrRef& ref) {
  ZrString out;
  ref.PrintToZrString(out, nullptr);
  return out;
}

// Asked only when the thread's details gave no info. Of these codes, -2031 alone also selects
// kNotFoundException in ThrowDatabaseError; the others are thrown there as kLibraryException.
bool IsLocationCode(int code) {
  return code == -2523 || code == -2512 || code == -2072 || code == -2071 || code == -2032 || code == -2031;
}

// The comma comes first, so a label can only follow text already in `out`. A label Server with the
// value db1 adds ,Server='db1' and an empty or null value adds nothing at all.
void AppendLabel(ZrString& out, const char* label, const ZrString& value) {
  if (value.IsEmpty() || value.IsNullValue()) return;
  out << "," << label << "='" << value << "'";
}

// The description of a database that could not be found.
ZrString DescribeDatabase(ZrBase* base) {
  ZrString out("ClientConfig='");
  ZrRoot* root = ZrBase::ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (root != nullptr) out << root->GetConfigFileName();
  // The quote is closed even without a root, which gives ClientConfig=''. The state remarks
  // therefore stand after the quoted file name, not inside it.
  out << "'";
  if (config != nullptr) {
    const int state = config->GetState();
    if (state == 2) out << "(not found)";
    if (state == 3) out << "(syntax error)";
  }
  AppendLabel(out, "Database", base->GetLogicalName());
  AppendLabel(out, "DatabasePath", base->GetPhysicalName());
  AppendLabel(out, "Server", base->GetServer());
  // The physical server is worth a label only when it differs from the one asked for. With no
  // server name set, it is left out whatever its value.
  if (!base->GetServer().IsEmpty() && std::strcmp(base->GetPhysicalServer().StrGet(), base->GetServer().StrGet()) != 0)
    AppendLabel(out, "ServerUsed", base->GetPhysicalServer());
  AppendLabel(out, "Schema", base->GetLogicalDictName());
  AppendLabel(out, "SchemaPath", base->GetPhysicalDictName());
  return out;
}

// `threadOnly`: the thread's details without a base (the start of the
// runtime, whose configuration-file detail has no database to describe).
jobject BaseDetails(JNIEnv* env, int code, ZrBase* base, bool threadOnly = false) {
  // Returning before the thread's details are fetched leaves them in place for a later call that
  // does have a base.
  if (base == nullptr && !threadOnly) return nullptr;
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 0);
  if (details != nullptr) {
    jobject previous = nullptr;
    jobject first = nullptr;
    for (const ZrErrorDetail* d = details->GetFirst(); d != nullptr; d = d->GetNext()) {
      ZrString text;
      // Name and text are joined by a space when both are there; otherwise whichever is set is
      // used, and the text is empty if neither is.
      if (!d->name.IsEmpty() && !d->text.IsEmpty()) {
        text = d->name;
        text << " " << d->text;
      } else if (!d->name.IsEmpty()) {
        text = d->name;
      } else {
        text = d->text;
      }
      const ZrObjId none;
      // A reference whose id equals a default-constructed one names no object, so the context
      // stays empty instead of showing a blank reference.
      ZrString context("");
      if (d->ref.id != none) context = PrintRef(d->ref);
      jobject info = MakeInfo(env, d->code, text, context, previous);
      if (first == nullptr) first = info;
      previous = info;
    }
    delete details;  // each detail reaches Java once
    // An empty detail list, or one for which no info could be made, falls through to the
    // description of the database.
    if (first != nullptr) return first;
  }
  // The base check matters for threadOnly calls, which get this far with a null base that
  // DescribeDatabase would dereference.
  if (base == nullptr || !IsLocationCode(code)) return nullptr;
  return MakeInfo(env, code, ZrString(""), DescribeDatabase(base), nullptr);
}

void ThrowWith(JNIEnv* env, const char* className, const ZrString& message, int code, ZrBase* base,
               const ZrRef* ref, bool threadOnly = false) {
  // JNI forbids FindClass and NewObject while an exception is pending, so an earlier one is
  // dropped and the new one takes its place.
  env->ExceptionClear();
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // the class loader's error stays pending
  jmethodID init = env->GetMethodID(cls, "<init>", kExceptionSignature);
  if (init == nullptr) return;
  jstring text = ZrStringToJava(env, message);
  jobject detail = BaseDetails(env, code, base, threadOnly);
  // The reference becomes the detail only if the base supplied none, so kernel details take
  // precedence over it.
  if (detail == nullptr && ref != nullptr) detail = MakeInfo(env, code, ZrString(""), PrintRef(*ref), nullptr);
  auto exception = static_cast<jthrowable>(env->NewObject(cls, init, text, static_cast<jint>(code), detail));
  // If NewObject failed, the exception it raised stays pending, so Java still sees a failure.
  if (exception != nullptr) env->Throw(exception);
}

}  // namespace

ZrString ErrorMessage(int code) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  ZrString message(ZrError(buffer, "", code, 1));
  message << " (" << code << ")";
  return message;
}

void ThrowDatabaseError(JNIEnv* env, int code, ZrBase* base) {
  ThrowWith(env, code == -2031 ? kNotFoundException : kLibraryException, ErrorMessage(code), code, base, nullptr);
}

// There is no base yet, so the detail can come only from the thread's kernel details; a
// description of the database is not made even for -2031.
void ThrowStartError(JNIEnv* env, int code) {
  ThrowWith(env, code == -2031 ? kNotFoundException : kLibraryException, ErrorMessage(code), code, nullptr, nullptr,
            true);
}

// The two lock codes get an exception class of their own, so Java can catch a refused lock apart
// from other failures.
void ThrowRuntimeError(JNIEnv* env, int code, ZrBase* base) {
  ThrowWith(env, code == -2041 || code == -2040 ? kLockException : kRuntimeException, ErrorMessage(code), code, base,
            nullptr);
}

// Only four codes put the reference into the message: -2041, -2040, -2201 and -2017. For other
// codes it reaches Java through the detail, and only when the base gave none.
void ThrowReferenceError(JNIEnv* env, int code, const ZrRef& ref, ZrBase* base) {
  ZrString message = ErrorMessage(code);
  const bool lock = code == -2041 || code == -2040;
  if (lock || code == -2201 || code == -2017) message << " ZrRef:" << PrintRef(ref);
  ThrowWith(env, lock ? kLockException : kRuntimeException, message, code, base, &ref);
}

// The caller's text replaces the catalog text, and no space precedes the code: text "bad token"
// with code -5 gives "OQL error : bad token(-5)".
void ThrowQueryError(JNIEnv* env, int code, const ZrString& text, ZrBase* base) {
  ZrString message("OQL error : ");
  message << text << "(" << code << ")";
  ThrowWith(env, kRuntimeException, message, code, base, nullptr);
}

void ThrowClassError(JNIEnv* env, const char* className, const ZrString& text, int code, ZrBase* base) {
  ThrowWith(env, className, text, code, base, nullptr);
}

// ThrowNew calls the constructor that takes a single string, so neither a code nor a detail is
// passed on. This suits standard classes such as OutOfMemoryError.
void ThrowText(JNIEnv* env, const char* className, const char* text) {
  env->ExceptionClear();
  jclass cls = env->FindClass(className);
  if (cls != nullptr) env->ThrowNew(cls, text);
}

// Leaves no exception pending on any path, so a warning cannot turn a successful call into a
// failed one. An exception pending on entry is lost as well.
void MakeWarning(JNIEnv* env, int code, ZrBase* base) {
  env->ExceptionClear();
  jclass cls = env->FindClass("com/zarn/rt/db/Warning");
  if (cls == nullptr) {
    env->ExceptionClear();
    return;
  }
  jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Lcom/zarn/rt/db/NativeErrorInfo;)V");
  env->ExceptionClear();
  if (init != nullptr) {
    jstring text = ZrStringToJava(env, ErrorMessage(code));
    // Only codes 6000 to 6999 fetch details. For others, such as 2000, the thread's details are
    // not consumed and remain for a later error.
    jobject detail = code >= 6000 && code <= 6999 ? BaseDetails(env, code, base) : nullptr;
    jobject warning = env->NewObject(cls, init, text, detail);
    if (warning != nullptr) env->DeleteLocalRef(warning);  // made, neither thrown nor kept
  }
  env->ExceptionClear();
  env->DeleteLocalRef(cls);
}

void ThrowOutOfMemory(JNIEnv* env) {
  ThrowText(env, "java/lang/OutOfMemoryError", "Java virtual machine running out of memory");
}

void FatalNativeError(JNIEnv* env, const char* expression, const char* file, int line) {
  char text[512];
  // Longer text is cut to 511 characters plus the terminator.
  std::snprintf(text, sizeof text, "%s (%s, line %d)", expression, file, line);
  env->FatalError(text);
  std::abort();  // FatalError does not return
}

// Negative results throw and return false, and the native should then return without further JNI
// work. Results from 0 to 1999 pass silently, and from 2000 up they make a warning but still
// return true.
bool CheckDatabase(JNIEnv* env, int result, ZrBase* base) {
  if (result < 0) {
    ThrowDatabaseError(env, result, base);
    return false;
  }
  if (result >= 2000) MakeWarning(env, result, base);
  return true;
}

// Uses the same limits as CheckDatabase but throws through ThrowRuntimeError: -2041 becomes a lock
// exception here, where CheckDatabase would throw a kLibraryException.
bool CheckRuntime(JNIEnv* env, int result, ZrBase* base) {
  if (result < 0) {
    ThrowRuntimeError(env, result, base);
    return false;
  }
  if (result >= 2000) MakeWarning(env, result, base);
  return true;
}

}  // namespace zrjbind
