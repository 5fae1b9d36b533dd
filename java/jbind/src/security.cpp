// User authorisation, passwords and security descriptors: the descriptor
// handles (module, type, key bytes, parameters) that opens apply to a base
// before opening it, the switch-on of authorisation for a database, the
// kernel's password transform. Passwords and key bytes reach no exception
// text or detail; key bytes are wiped when their descriptor goes.
#include <cstring>
#include <new>
#include <vector>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrjbind.h"
#include "zradminname.h"
#include "zrallset.h"
#include "zrparset.h"
#include "zruser.h"
#include "zrwatch.h"

using namespace zrjbind;

namespace {

const char* const kNullPointer = "Unexpected C++ null pointer";

struct SecurityDescriptor {
  ZrString module;
  ZrString type;
  // Sized once before the bytes are copied in; letting it grow later would free an old buffer
  // without wiping it.
  std::vector<unsigned char> key;
  ZrParameterSet parameters;
  ~SecurityDescriptor() {
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed.
    if (!key.empty()) explicit_bzero(key.data(), key.size());
  }
};

SecurityDescriptor* Descriptor(jint handle) { return Lookup<SecurityDescriptor>(handle, HandleKind::Descriptor); }

// Find gives 0 on success; any other code yields the fallback, so a missing defReadable becomes 1
// and a missing defWritable 0.
unsigned short Flag(ZrParameterSet& set, const char* name, unsigned short otherwise) {
  unsigned short value = 0;
  return set.Find(ZrString(name), value) == 0 ? value : otherwise;
}

// A mark cast to a pointer, not the address of a spec, so it must not be dereferenced. Store and
// Forget get it, while baseGet and Unget are called with nullptr.
const ZrLockSpec* Unchanged() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// The extent of one user class of a base (individuals or groups).
class UserExtent : public ZrAllSet {
 public:
  UserExtent(ZrBase* base, unsigned short number) : ZrAllSet(base, nullptr), id_(0, number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  ZrClassIdentifier id_;
};

// The first stored user of that class with that login name, held with one
// link: 0, or the set's failure code when there is none.
template <typename User>
int FindUser(ZrBase* base, unsigned short number, const ZrString& login, User*& found) {
  found = nullptr;
  UserExtent extent(base, number);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r >= 0 && found == nullptr; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    auto* user = dynamic_cast<User*>(object);
    if (user != nullptr && user->GetLoginName() == login) {
      // Takes the caller's own link before Unget ends the hold of the iteration; the caller must
      // Forget it.
      user->Remember();
      found = user;
    }
    extent.Unget(object, nullptr, nullptr);
  }
  // The loop step fetches once more after a match, so r may be negative although a user was found;
  // found therefore decides first.
  if (found != nullptr) return 0;
  return r < 0 ? r : -2026;
}

// Makes the administrator a member of the default group and stores it.
int AddAdministratorToDefaultGroup(ZrBase* base) {
  ZrIndividual* administrator = nullptr;
  int result = FindUser(base, ZR_CLASS_INDIVIDUAL, ZrString(ZrAdministratorName().c_str()), administrator);
  if (result < 0) return result;
  ZrGroup* group = nullptr;
  // From here a failure no longer returns early: later steps are skipped while result is negative,
  // and the links are given back at the end.
  result = FindUser(base, ZR_CLASS_GROUP, ZrString("ZrDefault"), group);
  if (result >= 0) result = administrator->AddToGroup(group);
  // The group keeps its members itself and is stored on its own: the
  // store of the user does not carry over its on-demand references.
  if (result >= 0) {
    const int stored = group->Store(FLAT, Unchanged(), UnchangedWatch());
    if (stored < 0) result = stored;
  }
  if (result >= 0) {
    const int stored = administrator->Store(static_cast<ZrDepthMode>(3), Unchanged(), UnchangedWatch());
    // A failed store replaces result, but an earlier positive code survives a good store: 5 then 0
    // stays 5, 0 then 7 becomes 7, 5 then -3 becomes -3.
    if (stored < 0 || result == 0) result = stored;
  }
  if (group != nullptr) group->Forget(Unchanged(), UnchangedWatch());
  administrator->Forget(Unchanged(), UnchangedWatch());
  return result;
}

}  // namespace

namespace zrjbind {

// The array has a fixed layout of three handles: slot 0 secure communication, slot 1 encryption,
// slot 2 recoding. A handle of 0 leaves its slot out, a null array means nothing to do, and a
// length other than 3 gives -2002. The first negative code stops the walk, and what was applied
// before it is not undone here; otherwise the code of the last used slot is returned.
int ApplySecurityDescriptors(JNIEnv* env, jintArray descriptors, ZrBase* base) {
  if (descriptors == nullptr) return 0;
  if (env->GetArrayLength(descriptors) != 3) return -2002;
  jint handles[3];
  env->GetIntArrayRegion(descriptors, 0, 3, handles);
  int result = 0;
  for (int position = 0; position < 3; ++position) {
    if (handles[position] == 0) continue;
    SecurityDescriptor* d = Descriptor(handles[position]);
    if (d == nullptr) return -2002;  // a number that names no descriptor
    const void* key = d->key.empty() ? nullptr : d->key.data();
    const auto length = static_cast<unsigned long>(d->key.size());
    if (position == 0)
      result = base->StartSecureCommunication(d->module, d->type, &d->parameters);
    else if (position == 1)
      result = base->AddEncryptionDesc(d->module, d->type, key, length, &d->parameters);
    else
      result = base->AddRecodingDesc(d->module, d->type, key, length, &d->parameters);
    if (result < 0) return result;
  }
  return result;
}

}  // namespace zrjbind

extern "C" {

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1userAuthorization(
    JNIEnv* env, jclass, jstring server, jstring database, jobject login, jintArray descriptors, jobjectArray keys,
    jint, jobjectArray values, jint, jobjectArray authKeys, jint, jobjectArray authValues, jint) {
  // False counted no user, so there is nothing to release; a failed start below did count one and
  // gives it back. Passing no server makes relativeToAbsolutePath an ordinary parameter in
  // StartRuntime.
  if (!StartRuntime(env, keys, values, nullptr)) return;
  const int start = StartResult();
  if (start < 0) {
    ThrowStartError(env, start);
    ReleaseRuntime();
    return;
  }
  {
    // The inner block restores the previous transaction before ReleaseRuntime below gives the user
    // back.
    TransactionScope scope(nullptr);
    InstallLoginCallback(env, login);
    ZrParameterSet settings;
    if (authKeys != nullptr && authValues != nullptr) AppendJavaParameters(settings, env, authKeys, authValues);
    const ZrString* mode = nullptr;
    if (settings.Find(ZrString("authorization"), mode) == 0 && mode != nullptr &&
        std::strcmp(mode->StrGet(), "enable") == 0) {
      const ZrString* password = nullptr;
      // A missing password is reported before any connection is made, without a return, so the
      // callback is still removed and the user released.
      if (settings.Find(ZrString("admPassword"), password) != 0 || password == nullptr) {
        ThrowDatabaseError(env, -2306, nullptr);
      } else {
        const unsigned short readable = Flag(settings, "defReadable", 1);
        const unsigned short writable = Flag(settings, "defWritable", 0);
        const unsigned short deletable = Flag(settings, "defDeletable", 0);
        const unsigned short addAdmin = Flag(settings, "addAdminToDefaultGroup", 0);
        ZrString serverText, name;
        if (JavaStringToNative(env, server, serverText) != 0 && JavaStringToNative(env, database, name) != 0) {
          ZrBase base;
          int result = base.Connect(serverText);
          // Each step runs only while result is not negative, so the first failure is the one
          // CheckDatabase receives.
          if (result >= 0) result = ApplySecurityDescriptors(env, descriptors, &base);
          if (result >= 0) result = base.Open(name, 2, nullptr, 0);
          if (result >= 0) result = base.EnableAuthorization(*password, readable, writable, deletable);
          if (result >= 0 && addAdmin != 0) result = AddAdministratorToDefaultGroup(&base);
          CheckDatabase(env, result, &base);
          base.Close();
        }
      }
    }
    InstallLoginCallback(env, nullptr);
  }
  ReleaseRuntime();
}

// The password of a stored user changed: the old one must match (-2301
// otherwise); neither reaches an exception text.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1changeUserPassword(JNIEnv* env, jclass,
                                                                                         jint database,
                                                                                         jstring login,
                                                                                         jstring oldPassword,
                                                                                         jstring newPassword) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) return ThrowText(env, kRuntimeException, kNullPointer);
  ZrString name, before, after;
  // A conversion that returns 0 ends the call only if a Java exception is pending; without one the
  // string is used as it stands.
  if (JavaStringToNative(env, login, name) == 0 && env->ExceptionCheck()) return;
  if (JavaStringToNative(env, oldPassword, before) == 0 && env->ExceptionCheck()) return;
  if (JavaStringToNative(env, newPassword, after) == 0 && env->ExceptionCheck()) return;
  TransactionScope scope(nullptr);
  ZrIndividual* user = nullptr;
  int result = FindUser(base, ZR_CLASS_INDIVIDUAL, name, user);
  if (result >= 0) result = user->SetPassword(before, after);
  if (result >= 0) {
    const int stored = user->Store(static_cast<ZrDepthMode>(2), Unchanged(), UnchangedWatch());
    if (stored < 0 || result == 0) result = stored;
  }
  // user stays null when the search failed; otherwise the link from FindUser is given back even if
  // the change was refused.
  if (user != nullptr) user->Forget(Unchanged(), UnchangedWatch());
  CheckDatabase(env, result, base);
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1encryptPassword(JNIEnv* env, jclass,
                                                                                         jstring password) {
  ZrString text;
  if (JavaStringToNative(env, password, text) == 0) return nullptr;
  // The same code set that ConvertPair gives keys and values, set before the transform sees the
  // text.
  text.SetCodeSetCode(0);
  return ZrStringToJava(env, ZrAdmin::Crypt(text));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1startSecureCommunication(
    JNIEnv* env, jclass, jint database, jintArray descriptors) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) return ThrowText(env, kRuntimeException, kNullPointer);
  // Takes the same three-slot array, so this call can also add encryption and recoding.
  CheckDatabase(env, ApplySecurityDescriptors(env, descriptors, base), base);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1endSecureCommunication(JNIEnv* env, jclass,
                                                                                             jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) return ThrowText(env, kRuntimeException, kNullPointer);
  CheckDatabase(env, base->EndSecureCommunication(), base);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1createEncryptionDescHdl(
    JNIEnv* env, jclass, jstring module, jstring type, jbyteArray key, jobjectArray keys, jint, jobjectArray values,
    jint) {
  auto* descriptor = new SecurityDescriptor;
  // No handle owns the descriptor yet, so each failure path has to delete it itself. The returned
  // 0 is also the number ApplySecurityDescriptors skips as an unused slot.
  if (JavaStringToNative(env, module, descriptor->module) == 0 || JavaStringToNative(env, type, descriptor->type) == 0) {
    delete descriptor;
    return 0;
  }
  if (key != nullptr) {
    const jsize length = env->GetArrayLength(key);
    // A C++ exception must not leave a native method, so running out of memory becomes a Java
    // exception.
    try {
      descriptor->key.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      delete descriptor;
      ThrowText(env, kRuntimeException, kNullPointer);
      return 0;
    }
    // Copied straight into the vector, so this code keeps no second buffer that would need wiping.
    if (length > 0) env->GetByteArrayRegion(key, 0, length, reinterpret_cast<jbyte*>(descriptor->key.data()));
  }
  AppendJavaParameters(descriptor->parameters, env, keys, values);
  // From here the descriptor lives under its handle until _deleteEncryptionDescHdl deletes it.
  return IssueHandle(descriptor, HandleKind::Descriptor);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1deleteEncryptionDescHdl(JNIEnv*, jclass,
                                                                                              jint handle) {
  SecurityDescriptor* descriptor = Descriptor(handle);
  if (descriptor == nullptr) return;
  // The number is dropped first so that a later Lookup does not return freed memory; the delete
  // then wipes the key.
  ForgetHandle(handle);
  delete descriptor;
}

}  // extern "C"
