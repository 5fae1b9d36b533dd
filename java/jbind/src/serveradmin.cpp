// The natives of ServerAdminMethods: a server administration client
// connected to one server from _construct to _destruct, its calls with
// the runtime rule for errors (0 after an exception), and the process
// lists and items it hands out. Items of _listProcess are Java's until
// _disposeProcessInfo; items of _elementByPos belong to their list.
#include <new>

#include "adminhandles.h"
#include "com_zarn_rt_backend_zarn_ServerAdminMethods.h"
#include "zrdate.h"
#include "zrprocinfo.h"
#include "zrsadmcl.h"

using namespace zrjbind;

namespace {

// Thrown when a handle resolves to no client, list or item. The two dispose calls, _destruct and
// _numGet don't use it: they stay silent on such a handle.
const int kMissing = -2099;

ZrServerAdminClient* Client(jint handle) { return Lookup<ZrServerAdminClient>(handle, kServerAdmin); }
ZrProcessInfoList* List(jint handle) { return Lookup<ZrProcessInfoList>(handle, kProcessList); }

// An item of either kind.
ZrProcessInfoItem* Item(jint handle) {
  // Items that Java owns are tried first, then items inside a list, so _getProcessInfo serves
  // both. _disposeProcessInfo must not use this function, because it would then delete an item
  // that belongs to a list.
  auto* item = Lookup<ZrProcessInfoItem>(handle, kProcessItem);
  return item != nullptr ? item : Lookup<ZrProcessInfoItem>(handle, kProcessListItem);
}

// The client of a call, or the runtime error for a missing one.
ZrServerAdminClient* Calling(JNIEnv* env, jint handle) {
  // On null the exception is already pending, so a caller has to return without further work.
  // EnsureThread runs in both cases, before the caller touches the client.
  ZrServerAdminClient* client = Client(handle);
  if (client == nullptr) ThrowRuntimeError(env, kMissing, nullptr);
  EnsureThread();
  return client;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1construct(JNIEnv* env, jclass,
                                                                                 jstring server, jobjectArray keys,
                                                                                 jint, jobjectArray values, jint) {
  // Returning here skips ReleaseRuntime, which pairs only with a start that succeeded. Every later
  // path in this function has to fall through to the release.
  if (!StartRuntime(env, keys, values, server)) return 0;
  jint handle = 0;
  ZrString name;
  // A name that can't be converted leaves handle at 0 and still reaches the release below.
  if (JavaStringToNative(env, server, name) != 0) {
    auto* client = new (std::nothrow) ZrServerAdminClient;
    // Running out of memory is turned into a result code, so it shares the error branch with a
    // failed Connect. The delete there does nothing for a null client.
    const int result = client != nullptr ? client->Connect(name) : -2030;
    if (result < 0) {
      delete client;
      ThrowRuntimeError(env, result, nullptr);
    } else {
      // A result from 2000 up is a warning and not a failure: -2030 throws and gives 0, 0 gives a
      // handle quietly, and 2000 gives a handle as well as the warning.
      if (result >= 2000) MakeWarning(env, result, nullptr);
      handle = IssueHandle(client, kServerAdmin);
    }
  }
  // The client holds no user of the runtime.
  ReleaseRuntime();
  return handle;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1destruct(JNIEnv* env, jclass, jint handle) {
  ZrServerAdminClient* client = Client(handle);
  // Unlike the calls that go through Calling, an unknown handle is ignored without an exception.
  if (client == nullptr) return;
  EnsureThread();
  // The result is kept and reported only after the handle and the client are gone, so a failed
  // Disconnect still throws but leaves nothing behind for Java to destroy.
  const int result = client->Disconnect();
  ForgetHandle(handle);
  delete client;
  CheckRuntime(env, result, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1shutDown(JNIEnv* env, jclass, jint handle,
                                                                                jint mode) {
  if (ZrServerAdminClient* client = Calling(env, handle)) CheckRuntime(env, client->ShutDown(mode), nullptr);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1listAllProcesses(JNIEnv* env, jclass,
                                                                                        jint handle) {
  ZrServerAdminClient* client = Calling(env, handle);
  if (client == nullptr) return 0;
  // The client fills a list that the caller supplies. This function owns it until IssueHandle;
  // from then on it lives until _disposeProcessList.
  auto* list = new (std::nothrow) ZrProcessInfoList;
  if (list == nullptr) {
    ThrowRuntimeError(env, -2030, nullptr);
    return 0;
  }
  if (!CheckRuntime(env, client->ListAllProcesses(*list), nullptr)) {
    // No handle refers to the list yet, so this is the last chance to free it.
    delete list;
    return 0;
  }
  return IssueHandle(list, kProcessList);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1listProcess(JNIEnv* env, jclass,
                                                                                   jint handle, jint processId) {
  ZrServerAdminClient* client = Calling(env, handle);
  if (client == nullptr) return 0;
  auto* item = new (std::nothrow) ZrProcessInfoItem;
  if (item == nullptr) {
    ThrowRuntimeError(env, -2030, nullptr);
    return 0;
  }
  // Java has no unsigned int, so the cast keeps the bits of the id: a processId of -1 reaches the
  // client as 4294967295.
  if (!CheckRuntime(env, client->ListProcess(static_cast<uint32_t>(processId), *item), nullptr)) {
    delete item;
    return 0;
  }
  // This kind marks the item as Java's own. It is the only kind that _disposeProcessInfo finds and
  // deletes.
  return IssueHandle(item, kProcessItem);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessInfo(JNIEnv*, jclass,
                                                                                          jint handle) {
  // Looking up this one kind makes a handle from _elementByPos end in the return below, so an item
  // is never deleted while its list still holds it.
  auto* item = Lookup<ZrProcessInfoItem>(handle, kProcessItem);
  if (item == nullptr) return;
  ForgetHandle(handle);
  delete item;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1killProcess(JNIEnv* env, jclass,
                                                                                   jint handle, jint processId) {
  if (ZrServerAdminClient* client = Calling(env, handle))
    CheckRuntime(env, client->KillProcess(static_cast<uint32_t>(processId)), nullptr);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1setVerbose(JNIEnv* env, jclass, jint handle,
                                                                                  jint level) {
  ZrServerAdminClient* client = Calling(env, handle);
  if (client == nullptr) return 0;
  const int result = client->SetVerbose(level);
  // The client's own non-error result goes back to Java; 0 stands in for it after an exception.
  return CheckRuntime(env, result, nullptr) ? result : 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1changeThreadCount(JNIEnv* env, jclass,
                                                                                         jint handle, jint first,
                                                                                         jint count) {
  if (ZrServerAdminClient* client = Calling(env, handle))
    CheckRuntime(env, client->ChangeThreadCount(static_cast<uint32_t>(first), count), nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1debug(JNIEnv* env, jclass, jint handle,
                                                                             jstring command) {
  ZrServerAdminClient* client = Calling(env, handle);
  ZrString text;
  // The client is tested first, so the string isn't converted while the exception from Calling is
  // pending.
  if (client == nullptr || JavaStringToNative(env, command, text) == 0) return;
  CheckRuntime(env, client->Debug(text), nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1getSystemTime(JNIEnv* env, jclass,
                                                                                     jint handle,
                                                                                     jintArray dateTime) {
  ZrServerAdminClient* client = Calling(env, handle);
  if (client == nullptr) return;
  ZrDateTime now = ZrDateTime::Null();
  // The array is written only after success; on an error it keeps what Java had in it.
  if (CheckRuntime(env, client->GetSystemTime(now), nullptr)) DateTimeToJava(env, now, dateTime);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1testServer(JNIEnv* env, jclass, jint handle,
                                                                                  jint first, jint second,
                                                                                  jdoubleArray value,
                                                                                  jintArray count) {
  ZrServerAdminClient* client = Calling(env, handle);
  if (client == nullptr) return;
  double seconds = 0;
  unsigned long throughput = 0;
  if (!CheckRuntime(env,
                    client->TestServer(static_cast<uint32_t>(first), static_cast<uint32_t>(second), seconds,
                                       throughput),
                    nullptr))
    return;
  // Each output is optional: a null or empty array is skipped, which also keeps the region call
  // from raising an index exception.
  if (value != nullptr && env->GetArrayLength(value) >= 1) env->SetDoubleArrayRegion(value, 0, 1, &seconds);
  // The region call needs the address of a jint, so the count is converted into a variable of that
  // type first.
  const jint measured = static_cast<jint>(throughput);
  if (count != nullptr && env->GetArrayLength(count) >= 1) env->SetIntArrayRegion(count, 0, 1, &measured);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessList(JNIEnv*, jclass,
                                                                                          jint handle) {
  ZrProcessInfoList* list = List(handle);
  if (list == nullptr) return;
  // The order matters: first the item handles issued with this list as owner, then the list's
  // handle, then the memory. Otherwise a handle could still lead to a deleted item or list.
  ForgetOwnedBy(handle);
  ForgetHandle(handle);
  list->Clear();
  delete list;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1numGet(JNIEnv*, jclass, jint handle) {
  ZrProcessInfoList* list = List(handle);
  // A missing list also gives 0 and no exception, so Java can't tell it from an empty one.
  return list != nullptr ? static_cast<jint>(list->GetCount()) : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1elementByPos(JNIEnv* env, jclass,
                                                                                    jint handle, jint position) {
  ZrProcessInfoList* list = List(handle);
  ZrProcessInfoItem* item = nullptr;
  // A missing list becomes a result code, so one check covers it and a bad position. A negative
  // position turns into a large unsigned one: -1 is asked for as 4294967295.
  const int result = list != nullptr ? list->ElementByPos(static_cast<uint32_t>(position), item) : kMissing;
  if (!CheckRuntime(env, result, nullptr)) return 0;
  // The list's handle is passed as owner; ForgetOwnedBy relies on it when the list is disposed.
  return IssueHandle(item, kProcessListItem, handle);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1getProcessInfo(JNIEnv* env, jclass,
                                                                                      jint handle, jintArray numbers,
                                                                                      jintArray dateTime,
                                                                                      jobjectArray texts) {
  ZrProcessInfoItem* item = Item(handle);
  if (item == nullptr) return ThrowRuntimeError(env, kMissing, nullptr);
  // The order is a contract with the Java side, which gets the numbers by index: id, threads,
  // requested threads, messages in, messages out.
  const jint five[] = {static_cast<jint>(item->processId), static_cast<jint>(item->threads),
                       static_cast<jint>(item->requestedThreads), static_cast<jint>(item->messagesIn),
                       static_cast<jint>(item->messagesOut)};
  // An array of fewer than five elements is left untouched, not filled in part.
  if (numbers != nullptr && env->GetArrayLength(numbers) >= 5) env->SetIntArrayRegion(numbers, 0, 5, five);
  DateTimeToJava(env, item->time, dateTime);
  if (texts != nullptr && env->GetArrayLength(texts) >= 3) {
    // Same kind of contract: index 0 is info, 1 is origin and 2 is database.
    const ZrString* values[] = {&item->info, &item->origin, &item->database};
    for (jsize i = 0; i < 3; ++i) {
      jstring text = ZrStringToJavaOrNull(env, *values[i], NullStringsDisabled());
      env->SetObjectArrayElement(texts, i, text);
      // Releases each local reference in its own pass, so they don't pile up until the native
      // returns.
      if (text != nullptr) env->DeleteLocalRef(text);
    }
  }
}

}  // extern "C"
