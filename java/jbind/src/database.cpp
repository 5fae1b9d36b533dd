// The natives of DatabaseMethods that give Java its database connections:
// open (the runtime started with the program's parameters, the base
// connected, secured and opened), close, create and delete through a
// dictionary, and the questions about an open database.
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "slots.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrdate.h"
#include "zrjbind.h"
#include "zrparset.h"
#include "zrroot.h"

using namespace zrjbind;

namespace {

// The two texts differ only in the full stop. They reach Java as exception messages, so they
// should not be merged without a look at what reads them.
const char* const kNullPointerStop = "Unexpected C++ null pointer.";
const char* const kNullPointer = "Unexpected C++ null pointer";

// Java numbers the modes differently from the kernel: 3 becomes 4, and 4 becomes 0x11. An unknown
// mode raises no error here; it turns into 0, which is what Open then receives.
unsigned short KernelOpenMode(jint mode) {
  switch (mode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 0x11;
    case 5: return 0x14;
    default: return 0;
  }
}

ZrBase* Database(jint handle) { return Lookup<ZrBase>(handle, HandleKind::Database); }

// A handle that names no database: the -2002 of the runtime rule.
void BadHandle(JNIEnv* env) { ThrowRuntimeError(env, -2002, nullptr); }

}  // namespace

extern "C" {

// Starts the runtime, then connects, applies the security descriptors and opens, each step only if
// the one before succeeded. The result is a handle for the other natives, or 0 when no database
// was opened.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(JNIEnv* env, jclass, jstring server,
                                                                           jstring database, jint mode,
                                                                           jint language, jobject login,
                                                                           jintArray descriptors, jobjectArray keys,
                                                                           jint, jobjectArray values, jint) {
  if (!StartRuntime(env, keys, values, server)) return 0;
  if (!StartedWell(env)) return 0;
  jint handle = 0;
  {
    // The inner block ends before ReleaseRuntime, so the scope is closed while the runtime is
    // still held. The other natives here that start or release the runtime keep the same order.
    TransactionScope scope(nullptr);
    ZrString serverText, name;
    if (JavaStringToNative(env, server, serverText) != 0 && JavaStringToNative(env, database, name) != 0) {
      // Installed before Connect so that it is in place for the whole connect and open. It is
      // taken out again after success and failure alike, because the login object is a local
      // reference that is valid only during this call.
      InstallLoginCallback(env, login);
      ZrString::SetDefaultLanguage(static_cast<unsigned char>(language));
      auto* base = new ZrBase;
      int result = base->Connect(serverText);
      if (result >= 0) {
        // The descriptors need the connection and have to be in place before the open. A failure
        // here skips Open, and its code is the one that gets reported.
        result = ApplySecurityDescriptors(env, descriptors, base);
        if (result >= 0) result = base->Open(name, KernelOpenMode(mode), nullptr, 0);
      }
      InstallLoginCallback(env, nullptr);
      if (result < 0) {
        // The base is the context of the error, so it may be deleted only after the exception was
        // made.
        ThrowDatabaseError(env, result, base);
        delete base;
      } else {
        if (result >= 2000) MakeWarning(env, result, base);
        // The count for a good open: one user from the start, one more here, one given back at the
        // end, which leaves one. After a failed open the release at the end leaves none.
        AcquireRuntime();  // the open database holds one user until its close
        handle = IssueHandle(base, HandleKind::Database);
      }
    }
  }
  ReleaseRuntime();
  return handle;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(JNIEnv* env, jclass, jint database) {
  ZrBase* base = Database(database);
  if (database != 0 && (base == nullptr || !OwnsDatabase(database))) {
    BadHandle(env);  // not a database that _open made: nothing is released
    return;
  }
  {
    TransactionScope scope(nullptr);
    if (base != nullptr) {
      // What Java made on the database ends while the base still exists,
      // and the tables attached in it let go. So does what Java made on
      // the handle of its dictionary that _getDictionary issued for it,
      // which ends with it (the dictionary and its classes may go too).
      ZrClassDict* dict = base->GetDictionary();
      const jint dictionary = dict != nullptr ? HandleOf(dict, HandleKind::Database) : 0;
      const bool ownsDictionary = dictionary != 0 && HasOwner(dictionary, database);
      EndTracked(env, database);
      if (ownsDictionary) EndTracked(env, dictionary);
      LetGoOfTablesOn(base);
      if (ownsDictionary) LetGoOfTablesOn(dict);
      int result = base->Close();
      if (result >= 0) {
        const int disconnected = base->Disconnect();
        if (disconnected < 0)
          result = disconnected;
        else if (disconnected >= 2000)
          MakeWarning(env, disconnected, base);
      }
      if (result < 0) ThrowDatabaseError(env, result, base);
      if (ownsDictionary) ForgetOwnedBy(dictionary);
      ForgetOwnedBy(database);
      ForgetHandle(database);
      delete base;
    }
  }
  ReleaseRuntime();  // the user of the open, after the kernel's close
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1checkConnection(JNIEnv* env, jclass,
                                                                                      jint database) {
  ZrBase* base = Database(database);
  if (base == nullptr) return BadHandle(env);
  if (base->GetState() != ZrBaseOpened || base->GetCommMode() != ZrCommRemote) return;
  // The last error of the base, or the connection object's own check: a
  // link that went down since the last request is found there.
  const int kLinkBroken = -2506;
  ZrBaseConnection* connection = base->GetBaseConnection();
  if (base->GetLastBaseError(static_cast<unsigned short>(1)) == kLinkBroken ||
      (connection != nullptr && connection->IsAlive(nullptr) == kLinkBroken))
    ThrowRuntimeError(env, kLinkBroken, base);
}

// Fetches the dictionary from its own server and lets it create the database. The login callback
// covers both steps and is removed before the result is reported.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1create(
    JNIEnv* env, jclass, jstring dictionaryServer, jstring dictionaryName, jobject login, jint, jstring databaseServer,
    jstring databaseName, jshort location, jboolean oneFile, jobjectArray keys, jint, jobjectArray values, jint) {
  if (!StartRuntime(env, keys, values, databaseServer)) return;
  if (!StartedWell(env)) return;
  {
    TransactionScope scope(nullptr);
    ZrString dictServer, dictName, dbServer, dbName;
    if (JavaStringToNative(env, dictionaryServer, dictServer) != 0 &&
        JavaStringToNative(env, dictionaryName, dictName) != 0 &&
        (databaseServer == nullptr || JavaStringToNative(env, databaseServer, dbServer) != 0) &&
        JavaStringToNative(env, databaseName, dbName) != 0) {
      InstallLoginCallback(env, login);
      ZrClassDict* dictionary = nullptr;
      int result = ZrBase::ZARN()->GetDictionary(dictServer, dictName, dictionary);
      if (result >= 0 && dictionary != nullptr) {
        ZrParameterSet parameters;
        // The choice of a single file travels as a named parameter; without it the parameter set
        // is passed on empty.
        if (oneFile) {
          ZrString key("OneFileDatabase"), value("1");
          key.SetCodeSetCode(0);
          value.SetCodeSetCode(0);
          parameters.Append(key, value, 0);
        }
        // Without a database server the shorter form is used, which is given no server and no
        // dictionary name.
        result = databaseServer != nullptr
                     ? dictionary->CreateDatabase(dbName, dictName, dbServer, location, &parameters)
                     : dictionary->CreateDatabase(dbName, location, &parameters);
      }
      InstallLoginCallback(env, nullptr);
      CheckDatabase(env, result, dictionary);
      // Gives back what GetDictionary delivered. It has to follow CheckDatabase, which still uses
      // the dictionary as the context of the error.
      if (dictionary != nullptr) ZrBase::ZARN()->UngetDictionary(dictionary);
    }
  }
  ReleaseRuntime();
}

// Deletes by name over a connection of its own, without opening the database. No database server
// is passed to the start of the runtime.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1delete(JNIEnv* env, jclass, jstring server,
                                                                             jstring databaseName, jobject login,
                                                                             jobjectArray keys, jint,
                                                                             jobjectArray values, jint) {
  if (!StartRuntime(env, keys, values, nullptr)) return;
  if (!StartedWell(env)) return;
  {
    TransactionScope scope(nullptr);
    ZrString serverText, name;
    if (JavaStringToNative(env, server, serverText) != 0 && JavaStringToNative(env, databaseName, name) != 0) {
      InstallLoginCallback(env, login);
      // A local object is enough because no handle is issued for it. It is destroyed at the end of
      // the inner block, before the runtime is released.
      ZrBase base;
      int result = base.Connect(serverText);
      // If the connect fails, its code stays in result and is what CheckDatabase reports.
      if (result >= 0) result = base.Delete(name, 0, nullptr);
      InstallLoginCallback(env, nullptr);
      CheckDatabase(env, result, &base);
    }
  }
  ReleaseRuntime();
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getCreationTime(JNIEnv* env, jclass,
                                                                                      jint database,
                                                                                      jintArray dateTime) {
  ZrBase* base = Database(database);
  if (base == nullptr) return BadHandle(env);
  TransactionScope scope(nullptr);
  ZrDateTime value;
  // The Java array is filled only after a successful call; on an error it is left as the caller
  // passed it.
  if (CheckRuntime(env, base->GetCreationTime(value), base)) DateTimeToJava(env, value, dateTime);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getDictModificationTime(JNIEnv* env, jclass,
                                                                                              jint database,
                                                                                              jintArray dateTime) {
  ZrBase* base = Database(database);
  if (base == nullptr) return BadHandle(env);
  ZrDateTime value;
  if (CheckRuntime(env, base->GetDictModificationTime(value), base)) DateTimeToJava(env, value, dateTime);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getDictionary(JNIEnv* env, jclass,
                                                                                    jint database) {
  ZrBase* base = Database(database);
  if (base == nullptr) {
    ThrowText(env, kRuntimeException, kNullPointerStop);
    return 0;
  }
  TransactionScope scope(nullptr);
  // The dictionary belongs to the base: its handle goes with the base's.
  return IssueHandle(base->GetDictionary(), HandleKind::Database, database);
}

// Gives each property as text, whatever its type, so one native serves them all. A kind outside 0
// to 6 is no error: the initial text is returned.
JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1databaseProperty(JNIEnv* env, jclass,
                                                                                          jint database, jint kind) {
  ZrBase* base = Database(database);
  if (base == nullptr) {
    ThrowText(env, kRuntimeException, kNullPointer);
    return nullptr;
  }
  ZrString text("");
  switch (kind) {
    case 0: text = base->GetLogicalName(); break;
    case 1: text = base->GetPhysicalName(); break;
    case 2: text = base->GetServer(); break;
    case 3: {
      // The call delivers two numbers at once; only the first goes to Java.
      unsigned long format = 0, second = 0;
      base->GetDBVersion(format, second);
      text = ZrString(format);
      break;
    }
    case 4: text = ZrString(base->GetNumClients()); break;
    // The kernel's own value, not mapped back to the mode numbers that _open takes. The cast
    // selects the numeric form of the text.
    case 5: text = ZrString(static_cast<int>(base->GetOpenMode())); break;
    case 6: text = base->GetPhysicalServer(); break;
    default: break;
  }
  return ZrStringToJava(env, text);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1adjustServerThreads(JNIEnv* env, jclass,
                                                                                          jint database, jint count) {
  ZrBase* base = Database(database);
  if (base == nullptr) return ThrowText(env, kRuntimeException, kNullPointer);
  // The count is narrowed to a short, so only values from -32768 to 32767 arrive unchanged.
  CheckDatabase(env, base->AdjustServerThreads(static_cast<short>(count)), base);
}

// The reconnect server is the administration's while the base is open; a
// base that is not open has none (empty, and setting it is ignored).
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1setReconnectServer(JNIEnv* env, jclass,
                                                                                         jint database,
                                                                                         jstring server) {
  ZrBase* base = Database(database);
  if (base == nullptr) return BadHandle(env);
  ZrString text;
  // The text is given up only when an exception is pending; a zero without one goes on, unlike in
  // _open, where a zero alone ends the work.
  if (JavaStringToNative(env, server, text) == 0 && env->ExceptionCheck()) return;
  ZrAdmin* admin = base->GetAdmin();
  if (admin == nullptr) return;
  const int r = admin->SetReconnectServer(text, 0);
  // Only negative results reach Java; a warning from the administration is not passed on.
  if (r < 0) ThrowRuntimeError(env, r, base);
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getReconnectServer(JNIEnv* env, jclass,
                                                                                            jint database) {
  ZrBase* base = Database(database);
  // A bad handle is an error and throws, while an open base's missing administration below is a
  // normal state with an answer of its own.
  if (base == nullptr) {
    BadHandle(env);
    return nullptr;
  }
  ZrAdmin* admin = base->GetAdmin();
  return ZrStringToJava(env, admin != nullptr ? admin->GetReconnectServer() : ZrString(""));
}

}  // extern "C"
