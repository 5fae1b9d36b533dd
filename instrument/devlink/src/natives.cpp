// The natives of orvn.common.usb.UsbDevice and orvn.common.usb.UsbJob over
// the connection map. UsbJob natives read the object's "address" and
// "type" (the pipe slot); a type outside 0 to 2 does nothing.
#include <jni.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "orvn_common_usb_UsbDevice.h"
#include "orvn_common_usb_UsbJob.h"
#include "usbconnection.h"

using devlink::UsbConnection;
using devlink::UsbLink;

namespace {

const int kAwaitedAddresses = 30;
const int kReadChecks = 599;
const int kReadCheckMs = 5;
const jint kEmptyQueueByte = 255;

// The field is looked up by name with the int signature on each call, so the Java classes must
// keep int fields under exactly the names passed here.
jint IntField(JNIEnv* env, jobject object, const char* name) {
  return env->GetIntField(object, env->GetFieldID(env->GetObjectClass(object), name, "I"));
}

struct Job {
  jint address;
  jint type;
  // The slot picks one of the connection's queues or pipes, so natives check this before they use
  // type as an index.
  bool valid() const { return type >= 0 && type < devlink::kSlots; }
};

// Both fields are read once, at the start of a native. A change to the Java object during the call
// does not affect that call.
Job JobOf(JNIEnv* env, jobject job) { return {IntField(env, job, "address"), IntField(env, job, "type")}; }

// ThrowNew only marks the exception as pending and native code runs on, so a caller must return
// right after this. Java then sees the exception and not the returned value.
void ThrowReadTimeout(JNIEnv* env) {
  jclass exception = env->FindClass("java/io/IOException");
  if (exception != nullptr) env->ThrowNew(exception, "Read timeout");
}

// The vendor identifier written to UsbDevice.vendorId.
jint VendorId() {
  // Base 0 lets the text choose its notation: "0x1F" gives 31, "31" gives 31 and "037" also gives
  // 31. An unset variable or text that does not start with a number gives 0.
  const char* value = std::getenv("DEVLINK_VENDOR_ID");
  return value != nullptr ? static_cast<jint>(std::strtoul(value, nullptr, 0)) : 0;
}

// Connect runs under ConnectLock, so two Java threads cannot set up connections at the same time
// through these natives. A job with address 3 passes 3 as both address and device index when
// byAddress is set; with deviceIndex 5 and byAddress false it passes 3 and 5.
void ConnectJob(JNIEnv* env, jobject job, int deviceIndex, bool byAddress) {
  Job j = JobOf(env, job);
  if (!j.valid()) return;
  UsbLink& link = UsbLink::Instance();
  std::lock_guard<std::mutex> guard(link.ConnectLock());
  link.Connect(j.address, byAddress ? j.address : deviceIndex, j.type, true);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_orvn_common_usb_UsbDevice_getCount(JNIEnv*, jclass) {
  return UsbLink::Instance().DeviceCount();
}

JNIEXPORT void JNICALL Java_orvn_common_usb_UsbDevice_update(JNIEnv* env, jobject device, jint index) {
  devlink::UsbDeviceInfo info = UsbLink::Instance().LookUp(index);
  jclass cls = env->GetObjectClass(device);
  env->SetIntField(device, env->GetFieldID(cls, "address", "I"), info.found ? index : -1);
  env->SetIntField(device, env->GetFieldID(cls, "productId", "I"), info.productId);
  env->SetIntField(device, env->GetFieldID(cls, "vendorId", "I"), VendorId());
  env->SetBooleanField(device, env->GetFieldID(cls, "inUse", "Z"), info.inUse ? JNI_TRUE : JNI_FALSE);
}

JNIEXPORT void JNICALL Java_orvn_common_usb_UsbDevice_close(JNIEnv*, jclass, jint address) {
  UsbLink::Instance().Remove(address);
}

// This asks only whether the connection map holds the address. The inUse field that update writes
// comes from LookUp instead.
JNIEXPORT jboolean JNICALL Java_orvn_common_usb_UsbDevice_isUsed(JNIEnv*, jclass, jint address) {
  return UsbLink::Instance().Find(address) != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_orvn_common_usb_UsbDevice_hasEnumError(JNIEnv*, jclass) { return JNI_FALSE; }

// Blocks until slot 2 of some connection holds bytes and returns that address. Nothing is taken
// from the queue, so the caller has to read the bytes or the next call returns the same address at
// once. The lowest address wins: with bytes at 2 and 5, it returns 2 until that queue is empty.
JNIEXPORT jint JNICALL Java_orvn_common_usb_UsbJob_awaitEvent(JNIEnv*, jclass) {
  UsbLink& link = UsbLink::Instance();
  for (;;) {
    for (jint address = 0; address < kAwaitedAddresses; ++address) {
      std::shared_ptr<UsbConnection> connection = link.Find(address);
      if (connection && connection->Queue(2).Size() > 0) return address;
    }
    // The wait comes after a full scan, so bytes queued earlier are reported without blocking. It
    // does not say which address got data, hence the new scan from 0 after each wake.
    link.DataEvent().Wait();
  }
}

JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_connect(JNIEnv* env, jobject job) {
  ConnectJob(env, job, 0, true);
}

JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_connectToPort(JNIEnv* env, jobject job, jint port) {
  ConnectJob(env, job, port, false);
}

// Closes only the pipe of the job's slot; UsbDevice.close removes the whole connection from the
// map.
JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_close(JNIEnv* env, jobject job) {
  Job j = JobOf(env, job);
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(j.address);
  if (connection && j.valid()) connection->ClosePipe(j.type);
}

JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_flush(JNIEnv* env, jobject job) {
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(JobOf(env, job).address);
  if (connection) connection->Flush();
}

// Only the low 8 bits are queued, so 300 becomes 44. The byte waits in the queue of the job's
// slot.
JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_write(JNIEnv* env, jobject job, jint b) {
  Job j = JobOf(env, job);
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(j.address);
  if (!connection || !j.valid()) return;
  uint8_t byte = static_cast<uint8_t>(b);
  connection->Queue(j.type).Append(&byte, 1);
}

JNIEXPORT jint JNICALL Java_orvn_common_usb_UsbJob_read(JNIEnv* env, jobject job) {
  Job j = JobOf(env, job);
  if (!j.valid()) return -1;
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(j.address);
  if (!connection) {
    // Without a connection, slot 1 answers like an empty queue, while slots 0 and 2 raise the
    // time-out exception.
    if (j.type == 1) return kEmptyQueueByte;
    ThrowReadTimeout(env);
    return -1;
  }
  devlink::UsbByteQueue& queue = connection->Queue(j.type);
  if (queue.Size() == 0) {
    // An empty slot 0 triggers a read on demand, bounded by the time-out that setReadTimeout
    // stores. Slot 1 skips both branches and falls through to the empty-queue answer.
    if (j.type == 0 && !connection->ReadOnDemand(UsbLink::Instance().ReadTimeout().load())) {
      ThrowReadTimeout(env);
      return -1;
    }
    if (j.type == 2) {
      // Slot 2 does not start a read here but polls its queue: 599 sleeps of 5 ms make at least
      // 2995 ms before the time-out.
      for (int check = 0; check < kReadChecks && queue.Size() == 0; ++check)
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadCheckMs));
      if (queue.Size() == 0) {
        ThrowReadTimeout(env);
        return -1;
      }
    }
  }
  uint8_t byte = 0;
  // Pop can still find nothing, for example when another reader took the byte first. The unsigned
  // byte keeps data in 0 to 255, apart from the -1 used above; 0xF0 returns 240.
  return queue.Pop(byte) ? byte : kEmptyQueueByte;
}

JNIEXPORT jint JNICALL Java_orvn_common_usb_UsbJob_available(JNIEnv* env, jobject job) {
  Job j = JobOf(env, job);
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(j.address);
  return connection && j.valid() ? static_cast<jint>(connection->Queue(j.type).Size()) : 0;
}

JNIEXPORT jlong JNICALL Java_orvn_common_usb_UsbJob_skip(JNIEnv* env, jobject job, jlong n) {
  Job j = JobOf(env, job);
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(j.address);
  return connection && j.valid() ? connection->Queue(j.type).Skip(n) : 0;
}

// One setting serves all connections and the exported devlink_read as well. It is loaded at each
// read on demand, so a new value applies from the next one.
JNIEXPORT void JNICALL Java_orvn_common_usb_UsbJob_setReadTimeout(JNIEnv*, jclass, jint ms) {
  UsbLink::Instance().ReadTimeout().store(ms);
}

}  // extern "C"
