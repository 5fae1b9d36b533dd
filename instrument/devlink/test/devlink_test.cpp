// Tests of devlink on the simulated instrument: the driver version check and
// configuration parse, flushes in packet-size chunks, input from the reader
// thread and on demand, the Java read's time-out, queue edge cases, closing
// a connection under a running read, and the plain exports with their
// versioned read and write beside the C library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "devlinkexports.h"
#include "fakejni.h"
#include "orvn_common_usb_UsbDevice.h"
#include "orvn_common_usb_UsbJob.h"
#include "port/simusb.h"
#include "usbconnection.h"

namespace devlink {
namespace {

// Drives the Java natives, the plain exports and the classes beneath them against a simulated bus
// of three devices, 0 to 2. A test puts input into an endpoint or sets a fault on the bus, calls
// through a job object, and then checks the bytes written, the open files or the recorded
// exceptions. The link is shared by the whole process, so each fixture installs its own bus first
// and must leave no connection behind. The tests at the end use the queue, the pool and the
// default bus without the fixture.
class DevlinkTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUsbBus(&bus_); }
  void TearDown() override {
    // Connections hold files of bus_, so they are closed while it is still installed. The time-out
    // is restored because it would otherwise carry over into the next test.
    UsbLink::Instance().CloseAll();
    UsbLink::Instance().ReadTimeout() = kDefaultReadTimeoutMs;
    SetUsbBus(nullptr);
  }

  // The type selects the pipe slot: 0 is read on demand, 1 is output, 2 is fed by the reader
  // thread.
  jobject Job(int address, int type) {
    jobject job = jni_.NewObjectRef();
    FakeJni::Of(job).ints["address"] = address;
    FakeJni::Of(job).ints["type"] = type;
    return job;
  }
  void Connect(jobject job) { Java_orvn_common_usb_UsbJob_connect(jni_.env(), job); }
  jint Read(jobject job) { return Java_orvn_common_usb_UsbJob_read(jni_.env(), job); }
  void Write(jobject job, const std::string& bytes) {
    // The cast keeps bytes from 0x80 upwards from turning negative where char is signed.
    for (char c : bytes) Java_orvn_common_usb_UsbJob_write(jni_.env(), job, static_cast<uint8_t>(c));
  }

  SimUsbBus bus_{3};
  FakeJni jni_;
};

TEST_F(DevlinkTest, DriverInterfaceVersionMustBe321) {
  struct Case {
    uint16_t version;
    // The neighbours on both sides of 321 are refused, so the check is for equality and not for a
    // minimum.
    uint32_t status;
  } cases[] = {{320, kUsbVersionMismatch}, {322, kUsbVersionMismatch}, {321, kUsbOk}};
  for (const Case& c : cases) {
    SimUsbBus::Device device;
    device.interfaceVersion = c.version;
    bus_.Configure(0, device);
    UsbDriverHandle handle;
    std::unique_ptr<UsbDeviceList> list = bus_.MakeDeviceList();
    EXPECT_EQ(c.status, handle.Open(0, list.get())) << c.version;
    // A refused handle must stay closed, since Open keeps the file only after the version check.
    EXPECT_EQ(c.status == kUsbOk, handle.IsOpen()) << c.version;
  }
}

TEST_F(DevlinkTest, RefusedVersionLeavesNoConnection) {
  SimUsbBus::Device device;
  device.interfaceVersion = 320;
  bus_.Configure(1, device);
  ::testing::internal::CaptureStderr();
  // The device opens but its version is refused, so Connect reports the failure and takes its
  // entry out of the map again.
  Connect(Job(1, 1));
  EXPECT_EQ("Open failed!\n", ::testing::internal::GetCapturedStderr());
  EXPECT_FALSE(Java_orvn_common_usb_UsbDevice_isUsed(jni_.env(), nullptr, 1));
  // The file opened for the version check must have been closed as well.
  EXPECT_EQ(0, bus_.OpenFiles());
}

TEST_F(DevlinkTest, OpenBeyondTheListEndsWithNoMoreInterfaces) {
  UsbDriverHandle handle;
  std::unique_ptr<UsbDeviceList> list = bus_.MakeDeviceList();
  // Devices 0 to 2 exist, so 3 is the first index past the end. The failed open leaves the handle
  // without a file, and the next request reports that.
  EXPECT_EQ(kUsbNoMoreInterfaces, handle.Open(3, list.get()));
  EXPECT_EQ(kUsbNotOpen, handle.SetConfiguration());
}

TEST_F(DevlinkTest, LongConfigurationDescriptorIsReadAgainWithItsSize) {
  SimUsbBus::Device device;
  device.configurationPadding = 2100;
  device.packetOut03 = 5;
  bus_.Configure(0, device);
  jobject job = Job(0, 1);
  Connect(job);
  std::vector<uint32_t> sizes = bus_.ConfigurationReadSizes(0);
  ASSERT_EQ(4u, sizes.size());  // the parse runs twice when the connection opens
  EXPECT_EQ(2048u, sizes[0]);
  // The total of 2139 bytes exceeds the first buffer of 2048, so each parse makes a second request
  // with the exact length.
  EXPECT_EQ(9u + 9 + 3 * 7 + 2100, sizes[1]);
  // The packet size of 0x03 was found behind the first 2048 bytes' header.
  Write(job, "abcdefghijk");
  // Eleven bytes with a packet size of 5 make chunks of 5, 5 and 1, which shows that the size was
  // taken from the descriptor.
  Java_orvn_common_usb_UsbJob_flush(jni_.env(), job);
  EXPECT_EQ((std::vector<std::string>{"abcde", "fghij", "k"}), bus_.Written(0));
}

TEST_F(DevlinkTest, FlushSendsChunksOfTheMaximumPacketSize) {
  jobject job = Job(2, 1);
  Connect(job);
  Write(job, std::string("0123456789ABCDEFGHIJ"));
  EXPECT_EQ(20, Java_orvn_common_usb_UsbJob_available(jni_.env(), job));
  Java_orvn_common_usb_UsbJob_flush(jni_.env(), job);
  // The device keeps its default packet size of 8 here, so 20 bytes go out as 8, 8 and 4.
  EXPECT_EQ((std::vector<std::string>{"01234567", "89ABCDEF", "GHIJ"}), bus_.Written(2));
  EXPECT_EQ(0, Java_orvn_common_usb_UsbJob_available(jni_.env(), job));
}

TEST_F(DevlinkTest, FailedFlushDropsTheBytesOfItsTransfer) {
  jobject job = Job(0, 1);
  Connect(job);
  Write(job, "0123456789AB");
  // Set after the connect, so only the flush meets the failure.
  bus_.SetWriteFails(0, true);
  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(0);
  EXPECT_FALSE(connection->Flush());
  // Of the 12 bytes, the first chunk of 8 was taken and lost with its transfer; the other 4 were
  // never taken.
  EXPECT_EQ(4u, connection->Queue(1).Size());
}

TEST_F(DevlinkTest, ReaderThreadInputIsReadInOrder) {
  jobject job = Job(0, 2);
  Connect(job);
  bus_.Input(0, 0x82, "abc");
  bus_.Input(0, 0x82, "defg");
  std::string got;
  // Seven reads cover both inputs, 3 and 4 bytes, and show that the border between transfers is
  // not visible to the reader.
  for (int k = 0; k < 7; ++k) got += static_cast<char>(Read(job));
  EXPECT_EQ("abcdefg", got);
  EXPECT_TRUE(jni_.thrown.empty());
}

TEST_F(DevlinkTest, AwaitEventReportsOnlyAddressesBelow30) {
  jobject high = Job(30, 2), low = Job(5, 2);
  // The address and the device index differ here: address 30 uses device 0 and address 5 uses
  // device 1.
  Java_orvn_common_usb_UsbJob_connectToPort(jni_.env(), high, 0);
  Java_orvn_common_usb_UsbJob_connectToPort(jni_.env(), low, 1);
  bus_.Input(0, 0x82, "h");
  bus_.Input(1, 0x82, "l");
  EXPECT_EQ('h', Read(high));  // waits until the reader queued it
  // Leaves unread input at address 30 again, so the result 5 shows that this address is passed
  // over and not merely empty.
  bus_.Input(0, 0x82, "i");
  EXPECT_EQ(5, Java_orvn_common_usb_UsbJob_awaitEvent(jni_.env(), nullptr));
}

TEST_F(DevlinkTest, ReadOnDemandAndItsTimeout) {
  jobject job = Job(1, 0);
  Connect(job);
  bus_.Input(1, 0x84, "xy");
  EXPECT_EQ('x', Read(job));
  // The single input held both bytes, so this one needs no further input.
  EXPECT_EQ('y', Read(job));
  // A time-out of 1 ms keeps the failing read short; TearDown restores the default.
  Java_orvn_common_usb_UsbJob_setReadTimeout(jni_.env(), nullptr, 1);
  EXPECT_EQ(-1, Read(job));
  EXPECT_EQ((std::vector<std::string>{"Read timeout"}), jni_.thrown);
}

// A reply that stops short of the read's length and then pauses: the bytes
// that arrived before the time-out are queued and read in order, and only
// a read on demand that got nothing answers failure (the Java read's
// time-out).
TEST_F(DevlinkTest, BytesOfATimedOutReadOnDemandAreKept) {
  jobject job = Job(1, 0);
  Connect(job);
  Java_orvn_common_usb_UsbJob_setReadTimeout(jni_.env(), nullptr, 1);
  bus_.Input(1, 0x84, "pq", true);
  EXPECT_EQ('p', Read(job));
  EXPECT_EQ('q', Read(job));
  EXPECT_TRUE(jni_.thrown.empty());
  EXPECT_EQ(-1, Read(job));
  EXPECT_EQ((std::vector<std::string>{"Read timeout"}), jni_.thrown);

  std::shared_ptr<UsbConnection> connection = UsbLink::Instance().Find(1);
  bus_.Input(1, 0x84, "rs", true);
  EXPECT_TRUE(connection->ReadOnDemand(1));
  EXPECT_EQ(2u, connection->Queue(0).Size());
  EXPECT_FALSE(connection->ReadOnDemand(1));
  EXPECT_EQ(2u, connection->Queue(0).Size());
}

TEST_F(DevlinkTest, ReaderSlotReadWithoutInputTimesOut) {
  jobject job = Job(0, 2);
  Connect(job);
  // Nothing was put into 0x82, so the reader slot gives the same -1 and exception as the slot read
  // on demand.
  EXPECT_EQ(-1, Read(job));
  EXPECT_EQ((std::vector<std::string>{"Read timeout"}), jni_.thrown);
}

TEST_F(DevlinkTest, EmptyOutputQueueReadsAs255AndSkipTakesWhatIsThere) {
  jobject job = Job(0, 1);
  Connect(job);
  // A job of type 1 reads from its own output queue. When that is empty the result is 255, with no
  // exception.
  EXPECT_EQ(255, Read(job));
  Write(job, "12345");
  EXPECT_EQ(2, Java_orvn_common_usb_UsbJob_skip(jni_.env(), job, 2));
  EXPECT_EQ('3', Read(job));
  // After two skipped bytes and one read, two of the five are left, so skipping 100 reports 2.
  EXPECT_EQ(2, Java_orvn_common_usb_UsbJob_skip(jni_.env(), job, 100));
  EXPECT_EQ(0, Java_orvn_common_usb_UsbJob_available(jni_.env(), job));
  EXPECT_TRUE(jni_.thrown.empty());
}

TEST_F(DevlinkTest, SecondConnectReusesTheConnection) {
  Connect(Job(0, 1));
  int files = bus_.OpenFiles();
  EXPECT_EQ(2, files);  // the device and pipe 1
  Connect(Job(0, 0));
  // Slot 0 is new to this connection and adds one file for its pipe; the device itself is not
  // opened again.
  EXPECT_EQ(files + 1, bus_.OpenFiles());
  Connect(Job(0, 0));
  // The slot is already open, so nothing is added.
  EXPECT_EQ(files + 1, bus_.OpenFiles());
  EXPECT_EQ(1, bus_.Configured(0));
  Java_orvn_common_usb_UsbDevice_close(jni_.env(), nullptr, 0);
  EXPECT_EQ(0, bus_.OpenFiles());
  // Closing must also undo the configuration, not only release the files.
  EXPECT_EQ(0, bus_.Configured(0));
}

// Closing one instrument releases the shared device list; another one that
// is still open goes on opening its pipes, on a bus that cannot open a
// device by name as well.
TEST_F(DevlinkTest, PipesOpenAfterAnotherConnectionClosed) {
  bus_.SetNoDeviceNames(true);
  ::testing::internal::CaptureStderr();
  Connect(Job(0, 2));
  Connect(Job(1, 2));
  Java_orvn_common_usb_UsbDevice_close(jni_.env(), nullptr, 0);
  jobject output = Job(1, 1), onDemand = Job(1, 0);
  Connect(output);
  Connect(onDemand);
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  Write(output, "ok");
  Java_orvn_common_usb_UsbJob_flush(jni_.env(), output);
  EXPECT_EQ((std::vector<std::string>{"ok"}), bus_.Written(1));
  bus_.Input(1, 0x84, "z");
  EXPECT_EQ('z', Read(onDemand));
  EXPECT_TRUE(jni_.thrown.empty());
}

TEST_F(DevlinkTest, ClosingUnderARunningReadEndsTheRead) {
  jobject onDemand = Job(0, 0), reader = Job(0, 2);
  Connect(onDemand);
  Connect(reader);
  // Ten minutes, so that only the abort made by the close can end the read within the test.
  Java_orvn_common_usb_UsbJob_setReadTimeout(jni_.env(), nullptr, 600000);
  jint got = 0;
  std::vector<std::string> thrown;
  std::thread reading([&] {
    // The thread has its own fake environment, so its exceptions are recorded apart from those of
    // jni_.
    FakeJni own;
    got = Java_orvn_common_usb_UsbJob_read(own.env(), onDemand);
    thrown = own.thrown;
  });
  // Without this wait the close could come before the read has started, and no running transfer
  // would be aborted.
  bus_.AwaitPendingRead(0, 0x84);
  Java_orvn_common_usb_UsbDevice_close(jni_.env(), nullptr, 0);
  reading.join();
  EXPECT_EQ(-1, got);
  EXPECT_EQ((std::vector<std::string>{"Read timeout"}), thrown);
  // Checked after the join, because the running read holds a reference to its pipe and the file
  // closes only when that is let go.
  EXPECT_EQ(0, bus_.OpenFiles());
}

TEST_F(DevlinkTest, DeviceLookUp) {
  SimUsbBus::Device busy;
  busy.inUse = true;
  busy.productId = 0x4711;
  bus_.Configure(1, busy);
  EXPECT_EQ(3, getDeviceCount());
  EXPECT_EQ(3, Java_orvn_common_usb_UsbDevice_getCount(jni_.env(), nullptr));
  uint16_t product = 0;
  EXPECT_EQ(0, getProductId(1, &product));
  EXPECT_EQ(0x4711, product);
  // Index 3 lies past the last device, so the look-up finds nothing and returns 1.
  EXPECT_EQ(1, getProductId(3, &product));
  EXPECT_EQ(1, isInUse(1));
  EXPECT_EQ(0, isInUse(0));
  // A device that does not exist is reported as in use.
  EXPECT_EQ(1, isInUse(7));
  // The look-up configures a free device to test it, and must have undone that.
  EXPECT_EQ(0, bus_.Configured(0));

  // The update takes the vendor number from this environment variable; it is removed right after
  // the call so that later tests do not see it.
  setenv("DEVLINK_VENDOR_ID", "0x1234", 1);
  jobject device = jni_.NewObjectRef();
  Java_orvn_common_usb_UsbDevice_update(jni_.env(), device, 1);
  unsetenv("DEVLINK_VENDOR_ID");
  EXPECT_EQ(1, FakeJni::Of(device).ints["address"]);
  EXPECT_EQ(0x4711, FakeJni::Of(device).ints["productId"]);
  EXPECT_EQ(0x1234, FakeJni::Of(device).ints["vendorId"]);
  EXPECT_TRUE(FakeJni::Of(device).booleans["inUse"]);
  // With no device at index 9 the address becomes -1.
  Java_orvn_common_usb_UsbDevice_update(jni_.env(), device, 9);
  EXPECT_EQ(-1, FakeJni::Of(device).ints["address"]);
  EXPECT_FALSE(Java_orvn_common_usb_UsbDevice_hasEnumError(jni_.env(), nullptr));
}

// A device that a connection of this process uses is in use for a look-up:
// the look-up's configuration request is refused and the connection keeps
// its configuration and its pipes; after its close the device is free.
TEST_F(DevlinkTest, ADeviceOfAnOpenConnectionIsInUse) {
  jobject output = Job(0, 1);
  Connect(output);
  ASSERT_EQ(1, bus_.Configured(0));
  jobject device = jni_.NewObjectRef();
  struct Step {
    const char* what;
    bool connected;
    int inUse;
  } steps[] = {{"connected", true, 1}, {"again", true, 1}, {"closed", false, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.connected) Java_orvn_common_usb_UsbDevice_close(jni_.env(), nullptr, 0);
    EXPECT_EQ(step.inUse, isInUse(0));
    Java_orvn_common_usb_UsbDevice_update(jni_.env(), device, 0);
    EXPECT_EQ(step.inUse == 1, FakeJni::Of(device).booleans["inUse"]);
    EXPECT_EQ(step.connected ? 1 : 0, bus_.Configured(0));
    if (step.connected) {
      Write(output, step.what);
      Java_orvn_common_usb_UsbJob_flush(jni_.env(), output);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"connecte", "d", "again"}), bus_.Written(0));
  EXPECT_EQ(0, isInUse(1));  // another device stays free
  EXPECT_TRUE(jni_.thrown.empty());
}

// A configuration held by a handle refuses another handle's, not the
// holder's own second one; the holder's close frees the device.
TEST_F(DevlinkTest, TheHandleThatConfiguredHoldsTheDevice) {
  std::unique_ptr<UsbDeviceList> list = bus_.MakeDeviceList();
  auto first = std::make_unique<UsbDriverHandle>();
  UsbDriverHandle second;
  ASSERT_EQ(kUsbOk, first->Open(0, list.get()));
  ASSERT_EQ(kUsbOk, second.Open(0, list.get()));
  EXPECT_EQ(kUsbOk, first->SetConfiguration());
  EXPECT_EQ(kUsbOk, first->SetConfiguration());
  EXPECT_NE(kUsbOk, second.SetConfiguration());
  EXPECT_EQ(1, bus_.Configured(0));
  first.reset();
  EXPECT_EQ(0, bus_.Configured(0));
  EXPECT_EQ(kUsbOk, second.SetConfiguration());
  EXPECT_EQ(kUsbOk, second.Unconfigure());
  EXPECT_EQ(0, bus_.Configured(0));
}

TEST_F(DevlinkTest, TimedOutTransferReportsTheBytesReceived) {
  UsbPipeHandle pipe;
  std::unique_ptr<UsbDeviceList> list = bus_.MakeDeviceList();
  ASSERT_EQ(kUsbOk, pipe.Bind(0, list.get(), 0x84));
  // This input reaches the read without completing it: the read times out and still reports both
  // bytes.
  bus_.Input(0, 0x84, "pq", true);
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(kUsbTimeout, pipe.Read(buffer, length, 1));
  EXPECT_EQ(2u, length);
  EXPECT_EQ('p', buffer[0]);
  // The length went in as the capacity and came back as 2, so it must be set again before the next
  // read.
  length = sizeof buffer;
  EXPECT_EQ(kUsbTimeout, pipe.Read(buffer, length, 1));
  EXPECT_EQ(0u, length);
}

TEST_F(DevlinkTest, CLibraryReadAndWriteStayTheCLibrarys) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Plain read and write must reach the C library although devlink exports functions of the same
  // names; a pipe shows which ones are called.
  EXPECT_EQ(3, ::write(fds[1], "abc", 3));
  char got[4] = {};
  EXPECT_EQ(3, ::read(fds[0], got, 3));
  EXPECT_STREQ("abc", got);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(DevlinkTest, VersionedExportsServeNativeCallers) {
  // The loaded library by its own path (its file name carries the version,
  // and a sanitizer's dlopen does not search the test program's run path).
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&getDeviceCount), &info), 0);
  // RTLD_NOLOAD returns the library already in the process, so the exports share the link and the
  // simulated bus with this test.
  void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  // The version must be named, since a plain look-up of "write" finds the C library's function.
  auto write = reinterpret_cast<int (*)(int, int)>(dlvsym(library, "write", "DEVLINK_1.0"));
  auto read = reinterpret_cast<int (*)(int, uint8_t*)>(dlvsym(library, "read", "DEVLINK_1.0"));
  ASSERT_NE(nullptr, write);
  ASSERT_NE(nullptr, read);
  // The unversioned names are the C library's.
  EXPECT_NE(reinterpret_cast<void*>(write), dlsym(RTLD_DEFAULT, "write"));
  EXPECT_EQ(2, flush(1));  // no connection yet
  // The first write makes the connection to device 1; both bytes stay queued until the flush sends
  // them as one chunk.
  EXPECT_EQ(0, write(1, 'A'));
  EXPECT_EQ(0, write(1, 'B'));
  EXPECT_EQ(0, flush(1));
  EXPECT_EQ((std::vector<std::string>{"AB"}), bus_.Written(1));
  bus_.Input(1, 0x84, "Z");
  uint8_t byte = 0;
  EXPECT_EQ(0, read(1, &byte));
  EXPECT_EQ('Z', byte);
  UsbLink::Instance().ReadTimeout() = 1;
  // With the input used up and a time-out of 1 ms, the read returns 2, while a missing device
  // gives 1 below.
  EXPECT_EQ(2, read(1, &byte));
  EXPECT_EQ(1, write(7, 'x'));  // no such device
  // Address 2 has not been used here and still gives 1, as a device is there; 5 lies past the
  // three devices.
  EXPECT_EQ(1, isConnected(2));
  EXPECT_EQ(0, isConnected(5));
  EXPECT_EQ(0, disconnect(1));
  // The connection is gone after the disconnect, so the flush gives 2 as it did at the start.
  EXPECT_EQ(2, flush(1));
  dlclose(library);
}

TEST(LibusbBusTest, NoVendorSettingSelectsNoDevice) {
  // The expected results depend on this variable being unset, so the test stops if the environment
  // sets it.
  ASSERT_EQ(nullptr, std::getenv("DEVLINK_VENDOR_ID"));
  SetUsbBus(nullptr);
  EXPECT_EQ(0, getDeviceCount());
  EXPECT_EQ(0, isConnected(0));
  EXPECT_EQ(1, isInUse(0));
  EXPECT_EQ(nullptr, UsbLink::Instance().Find(0));
}

TEST(LibusbBusTest, ATimeOutOfZeroStillEndsTheTransfer) {
  // libusb waits without limit for a time-out of 0: a read time-out of 0
  // set from Java would hang every read on demand that finds no input.
  struct Case {
    int timeoutMs;
    unsigned libusb;
  } cases[] = {{kNoTimeLimit, 0}, {0, 1}, {1, 1}, {kFlushTimeoutMs, 10000}};
  for (const Case& c : cases) EXPECT_EQ(c.libusb, LibusbTimeout(c.timeoutMs)) << c.timeoutMs;
}

TEST(UsbByteQueueTest, KeepsOrderAcrossBlocks) {
  UsbByteQueue queue;
  std::string bytes;
  for (int k = 0; k < 200; ++k) bytes += static_cast<char>(k);
  queue.Append(reinterpret_cast<const uint8_t*>(bytes.data()), 100);
  uint8_t got[200];
  // The first 100 bytes fill one block and 36 bytes of a second. Taking 70 releases the first
  // block and leaves the head at offset 6.
  EXPECT_EQ(70u, queue.Take(got, 70));
  queue.Append(reinterpret_cast<const uint8_t*>(bytes.data()) + 100, 100);
  EXPECT_EQ(130u, queue.Size());
  // Asks for more than is there and gets the 130 left. The second append had run from offset 36
  // into two further block spans, so order is checked across their borders.
  EXPECT_EQ(130u, queue.Take(got + 70, 200));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<char*>(got), 200));
  EXPECT_EQ(0, queue.Skip(5));
  uint8_t byte;
  EXPECT_FALSE(queue.Pop(byte));
}

TEST(UsbTransferPoolTest, HandsOutEachBufferOnce) {
  UsbTransferPool pool(5, 16);
  UsbTransferPool::Buffer* taken[5];
  for (auto& b : taken) {
    b = pool.Take();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(16u, b->size);
  }
  EXPECT_EQ(nullptr, pool.Take());
  EXPECT_EQ(0, pool.FreeCount());
  // Only this buffer is free now, so the next Take must return exactly it.
  pool.Give(taken[2]);
  EXPECT_EQ(taken[2], pool.Take());
}

}  // namespace
}  // namespace devlink
