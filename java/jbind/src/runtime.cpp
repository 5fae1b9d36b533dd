// The start of the database runtime from Java: one engine lock, the count of
// users, the start parameters rebuilt by every start request and the result
// of the one InitZARN of the process; the per-thread attachment of Java
// threads; the call frame that makes a transaction current.
#include <pthread.h>

#include <cstring>
#include <memory>

#include "zrbase.h"
#include "zrconfig.h"
#include "zrcrits.h"
#include "zrerrdetail.h"
#include "zrinit.h"
#include "zrjbind.h"
#include "zrmgr.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace zrjbind {
namespace {

// The shared state behind AcquireRuntime and ReleaseRuntime. When users goes from 0 to 1 the start
// runs, and when it goes from 1 to 0 parameters and result are dropped; starts and lastHadBinding
// outlive that.
struct StartState {
  ZrCritSect* lock = ZrCritSect::Make("EngineRef");
  int32_t users = 0;
  // Null from the last release until the next start request; AcquireRuntime fills in the defaults
  // when no request has built it.
  std::unique_ptr<ZrParameterSet> parameters;
  int32_t result = 0;
  unsigned short nullStringsDisabled = 0;
  int32_t starts = 0;
  bool lastHadBinding = false;
};

StartState& State() {
  static StartState* state = new StartState;  // made when the library loads, kept to the end
  return *state;
}
// Made at load time so that the engine lock exists before the first native.
const bool kStateMade = (State(), true);

// StartRuntime holds this while it calls AcquireRuntime, which takes it again, so the section must
// let the same thread enter twice.
class EngineLock {
 public:
  EngineLock() { State().lock->Begin(); }
  ~EngineLock() { State().lock->Exit(); }
};

void DefaultParameters(ZrParameterSet& set) {
  set.Append(ZrString("EnableMultiThreading"), ZrString("1"), 0);
  set.Append(ZrString("destroyHandleItems"), ZrString("1"), 0);
  set.Append(ZrString("disableOnDemandCS"), ZrString("1"), 0);
}

// The attachments of the calling thread that this library made and has not
// undone yet; the thread-exit hook undoes what is left.
thread_local int threadAttachments = 0;
pthread_key_t ThreadKey() {
  static pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, [](void*) {
      for (; threadAttachments > 0; --threadAttachments) DeinitZARNThread();
    });
    return made;
  }();
  return key;
}
void AttachThread() {
  InitZARNThread();
  // pthread runs the exit hook only for a thread whose key value is not null; the 1 is just such a
  // mark.
  if (threadAttachments++ == 0) pthread_setspecific(ThreadKey(), reinterpret_cast<void*>(1));
}

// On false a Java exception may be pending: StartRuntime gives up with it, AppendJavaParameters
// clears it. A key beyond the end of values, or without a values array, gets a null value string.
bool ConvertPair(JNIEnv* env, jobjectArray keys, jobjectArray values, jsize i, ZrString& key, ZrString& value) {
  auto k = static_cast<jstring>(env->GetObjectArrayElement(keys, i));
  jstring v = values != nullptr && i < env->GetArrayLength(values)
                  ? static_cast<jstring>(env->GetObjectArrayElement(values, i))
                  : nullptr;
  const bool ok = JavaStringToNative(env, k, key) != 0 && JavaStringToNative(env, v, value) != 0;
  // Freed before the ok test, so a long array piles up no local references on either path.
  if (k != nullptr) env->DeleteLocalRef(k);
  if (v != nullptr) env->DeleteLocalRef(v);
  if (!ok) return false;
  key.SetCodeSetCode(0);
  value.SetCodeSetCode(0);
  return true;
}

bool IsNull(const ZrString& s) { return s.GetLanguage() == 254 || s.GetLanguage() == 255; }

}  // namespace

// Does nothing when this thread already holds an attachment or no runtime exists, so repeated
// calls attach at most once.
void EnsureThread() {
  if (threadAttachments > 0 || ZrBase::ZARN() == nullptr) return;
  AttachThread();
}

void AppendJavaParameters(ZrParameterSet& set, JNIEnv* env, jobjectArray keys, jobjectArray values) {
  if (keys == nullptr) return;
  for (jsize i = 0; i < env->GetArrayLength(keys); ++i) {
    ZrString key, value;
    if (!ConvertPair(env, keys, values, i, key, value)) {
      env->ExceptionClear();  // a pair that cannot be converted is skipped
      continue;
    }
    set.Append(key, value, 0);
  }
}

// False means a string failed to convert and no user was counted, so the caller must not release.
// True means one user was counted, even when InitZARN failed; StartResult tells. With users
// already at 1, the new parameters are built but InitZARN does not run again.
bool StartRuntime(JNIEnv* env, jobjectArray keys, jobjectArray values, jstring server) {
  EngineLock guard;
  StartState& state = State();
  bool honourPath = false;
  if (server != nullptr) {
    ZrString text;
    if (JavaStringToNative(env, server, text) == 0) return false;
    honourPath = std::strcmp(text.StrGet(), "LOCAL") == 0;
  }
  ZrString defaultPath("");
  bool implicitReconnect = false;
  state.parameters.reset(new ZrParameterSet);
  DefaultParameters(*state.parameters);
  state.nullStringsDisabled = 0;
  if (keys != nullptr) {
    for (jsize i = 0; i < env->GetArrayLength(keys); ++i) {
      ZrString key, value;
      if (!ConvertPair(env, keys, values, i, key, value)) return false;
      const char* k = key.StrGet();
      if (std::strcmp(k, "disableNullStrings") == 0) {
        // Anything but exactly "false" switches it on, even "0"; implicitReconnectDictionary below
        // needs exactly "true".
        if (std::strcmp(value.StrGet(), "false") != 0) state.nullStringsDisabled = 1;
      } else if (honourPath && std::strcmp(k, "relativeToAbsolutePath") == 0) {
        defaultPath = value;
      } else if (std::strcmp(k, "implicitReconnectDictionary") == 0) {
        if (std::strcmp(value.StrGet(), "true") == 0) implicitReconnect = true;
      } else {
        state.parameters->Append(key, value, 0);
      }
    }
  }
  AcquireRuntime();
  ZrRoot* root = ZrBase::ZARN();
  if (root != nullptr && root->GetConfig() != nullptr) {
    ZrConfig* config = root->GetConfig();
    ZrString found;
    // A nonzero Get counts as not configured; a value already there is left alone.
    if (config->Get(ZrString("defaultDatabasePath"), found) != 0) {
      if (IsNull(defaultPath)) defaultPath = ZrString("");
      config->Set(ZrString("defaultDatabasePath"), defaultPath);
    }
    unsigned short flag = 0;
    if (implicitReconnect && config->Get(ZrString("implicitReconnectDictionary"), flag) != 0)
      config->Set(ZrString("implicitReconnectDictionary"), static_cast<unsigned short>(1));
  }
  return true;
}

void AcquireRuntime() {
  EngineLock guard;
  StartState& state = State();
  // Only the first user goes on; threads of later callers are attached through EnsureThread, not
  // here.
  if (state.users++ != 0) return;
  if (!state.parameters) {
    state.parameters.reset(new ZrParameterSet);
    DefaultParameters(*state.parameters);
  }
  // A root that already exists is used as it is: InitZARN is not called and result stays 0.
  if (ZrBase::ZARN() == nullptr) {
    state.parameters->Append(ZrString("languageBinding"), ZrString("10"), 0);
    ++state.starts;
    state.lastHadBinding = true;
    const int result = InitZARN(ZrSingleTransaction, *state.parameters, 0);
    // Positive codes are folded into 0, so 5 is stored as 0 while -2753 is kept.
    state.result = result > 0 ? 0 : result;
    if (ZrBase::ZARN() != nullptr) {
      static bool joined = (ZrMgr::JoinObjectDoor(), true);  // objects reach their databases
      (void)joined;
    }
    if (result == -2753 || result == -2754) {
      ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails(nullptr, 1);
      auto* detail = new ZrErrorDetail(result, ZrRef());
      ZrString text("ConfigFile='");
      if (ZrBase::ZARN() != nullptr) text << ZrBase::ZARN()->GetConfigFileName();
      text << "'";
      detail->name = text;
      if (details != nullptr) details->AddErrorDetail(detail);
    }
  } else {
    state.lastHadBinding = false;
  }
  AttachThread();
}

void ReleaseRuntime() {
  EngineLock guard;
  StartState& state = State();
  if (state.users <= 0) return;  // never below 0
  // Compares the old count: 2 becomes 1 and returns, 1 becomes 0 and goes on to clean up.
  if (state.users-- != 1) return;
  state.parameters.reset();
  state.result = 0;
  // The last release may come from a thread that never attached; the starter's attachment is then
  // left to its exit hook.
  if (threadAttachments > 0) {
    --threadAttachments;
    DeinitZARNThread();
  }
}

int StartResult() {
  EngineLock guard;
  return State().result;
}

// On failure the user is already given back, so the caller must not release again; on true it
// still owes a ReleaseRuntime. The code is copied first because the release clears the stored
// result.
bool StartedWell(JNIEnv* env) {
  const int start = StartResult();
  if (start < 0) {
    ThrowStartError(env, start);
    ReleaseRuntime();
    return false;
  }
  if (start >= 2000) MakeWarning(env, start, nullptr);
  return true;
}
int UserCount() {
  EngineLock guard;
  return State().users;
}
int RuntimeStarts() {
  EngineLock guard;
  return State().starts;
}
bool LastStartHadLanguageBinding() {
  EngineLock guard;
  return State().lastHadBinding;
}
unsigned short NullStringsDisabled() { return State().nullStringsDisabled; }

TransactionScope::TransactionScope(const ZrTransaction* transaction) {
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return;
  EnsureThread();
  previous_ = root->SetCurrentTransaction(transaction);
  if (previous_ != nullptr) {
    previousMark_ = &previous_->GetLifeMark();
    previousSerial_ = previousMark_->serial;
  }
  set_ = true;
}

TransactionScope::~TransactionScope() {
  ZrRoot* root = ZrBase::ZARN();
  if (!set_ || root == nullptr) return;
  root->SetCurrentTransaction(previous_ != nullptr && ZrCheckedListItem::Lives(previousMark_, previousSerial_)
                                  ? previous_
                                  : nullptr);
}

}  // namespace zrjbind
