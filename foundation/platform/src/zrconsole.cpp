// The console stream and its default writer. The writer configures itself
// once, at its first output, from "ZARNConsole" and "logFile" of section
// "debug"; threads started after that get a 1024-byte buffer each, so that
// concurrent lines stay apart until each thread flushes.
#include "zrconsole.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zrconfiglookup.h"
#include "zrcontext.h"
#include "zrport.h"
#include "zrtextformat.h"

namespace {

const int32_t kModeNotConfigured = 0xF000;
const int32_t kModeStandardOutput = 1;
const int32_t kModeDebugger = 2;
const int32_t kModeLogFile = 4;
const int kThreadBufferSize = 1024;
const int kLogFileNameSize = 1025;

struct ThreadBuffer {
  char data[kThreadBufferSize];
  int capacity;
  int used;
};

// One set of console facts for all writers of the process. It is never
// destroyed, so that writers living in static objects can still use it.
struct ConsoleState {
  std::atomic<int32_t> mode{kModeNotConfigured};
  std::mutex configuring;
  int outputHandle = -1;  // standard output, -1 when none
  bool slotMade = false;
  pthread_key_t slot;
  std::vector<pid_t> threadsBeforeSlot;  // sorted; they write directly
  bool debuggerOutput = false;
  FILE* logFile = nullptr;
  std::atomic<int> writers{0};
};

ConsoleState& State() {
  static ConsoleState* state = new ConsoleState;
  return *state;
}

std::atomic<smp_io*> processConsole{nullptr};

// Whether this thread has been given its buffer (or was refused one).
thread_local bool bufferDecided = false;

void FreeThreadBuffer(void* buffer) { zrport::Free(buffer); }

std::vector<pid_t> LivingThreads() {
  std::vector<pid_t> threads;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
        threads.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    closedir(tasks);
  }
  std::sort(threads.begin(), threads.end());
  return threads;
}

// The slot of the per-thread buffers; the threads alive now keep none.
void MakeThreadSlot(ConsoleState& state) {
  if (state.slotMade) return;
  if (pthread_key_create(&state.slot, FreeThreadBuffer) != 0) return;
  state.threadsBeforeSlot = LivingThreads();
  state.slotMade = true;
}

// The calling thread's buffer: made at its first use by a thread that
// started after the slot; null for the others.
ThreadBuffer* CurrentBuffer(ConsoleState& state) {
  if (!state.slotMade) return nullptr;
  if (void* buffer = pthread_getspecific(state.slot)) return static_cast<ThreadBuffer*>(buffer);
  if (bufferDecided) return nullptr;
  bufferDecided = true;
  if (std::binary_search(state.threadsBeforeSlot.begin(), state.threadsBeforeSlot.end(), gettid()))
    return nullptr;
  auto* buffer = static_cast<ThreadBuffer*>(zrport::Allocate(sizeof(ThreadBuffer)));
  if (buffer == nullptr) return nullptr;
  buffer->capacity = kThreadBufferSize;
  buffer->used = 0;
  if (pthread_setspecific(state.slot, buffer) != 0) {
    zrport::Free(buffer);
    return nullptr;
  }
  return buffer;
}

void WriteAll(int handle, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(handle, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Frees the buffer of the thread that unloads the library.
struct UnloadingThreadBuffer {
  ~UnloadingThreadBuffer() { ZrFreeThreadConsoleBuffer(); }
} unloadingThreadBuffer;

// Reads the mode once. Returns the log file name that could not be opened,
// empty when there is nothing to complain about.
std::string ConfigureOnce(ConsoleState& state) {
  std::lock_guard<std::mutex> guard(state.configuring);
  if (state.mode.load() != kModeNotConfigured) return std::string();
  int32_t mode = 0;
  std::string unopened;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* debug[] = {"debug", nullptr};
  if (config != nullptr) {
    mode = 1;
    config->Get("ZARNConsole", mode, debug);
  }
  if (mode & kModeStandardOutput) {
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1) state.outputHandle = STDOUT_FILENO;
    MakeThreadSlot(state);
  }
  if (mode & kModeDebugger) state.debuggerOutput = true;
  if ((mode & kModeLogFile) && config != nullptr) {
    char name[kLogFileNameSize] = "";
    const char* value = name;
    config->Get("logFile", value, debug);
    if (value != nullptr && value[0] != 0) {
      state.logFile = std::fopen(value, "w");
      if (state.logFile == nullptr) unopened = value;
    }
  }
  state.mode.store(mode);
  return unopened;
}

}  // namespace

// The ending thread's buffer goes before its record: the thread-end hook of
// the per-thread records calls this first. Unflushed text is lost.
void ZrFreeThreadConsoleBuffer() {
  ConsoleState& state = State();
  if (!state.slotMade) return;
  void* buffer = pthread_getspecific(state.slot);
  if (buffer == nullptr) return;
  pthread_setspecific(state.slot, nullptr);
  zrport::Free(buffer);
}

// ---- _smp_io

_smp_io::_smp_io() { State().writers.fetch_add(1); }

_smp_io::_smp_io(ForProcessLife) : counted_(false) {}

_smp_io::~_smp_io() {
  if (!counted_) return;
  ConsoleState& state = State();
  if (state.writers.fetch_sub(1) != 1) return;
  state.outputHandle = -1;
  if (state.logFile != nullptr) std::fclose(state.logFile);
  state.logFile = nullptr;
}

void _smp_io::writeOutput(const ZrString&) {
  writeOutput("ERROR: writeOutput(ZrString) not implemented", -1);
}

// The first output of the process configures the console; a log file that
// cannot be opened is complained about through this writer.
static void ConfigureConsole(_smp_io* writer) {
  ConsoleState& state = State();
  if (state.mode.load() != kModeNotConfigured) return;
  std::string unopened = ConfigureOnce(state);
  if (unopened.empty()) return;
  writer->writeOutput("unable to open ", -1);
  writer->writeOutput(unopened.c_str(), -1);
  writer->writeOutput(" for writing\n", -1);
  writer->flush();
}

void _smp_io::writeOutput(const char* text, int length) {
  ConfigureConsole(this);
  ConsoleState& state = State();
  if (text == nullptr || text[0] == 0 || state.mode.load() == 0) return;
  if (state.outputHandle < 0 && !state.debuggerOutput && state.logFile == nullptr) return;
  if (length == -1) length = static_cast<int>(std::strlen(text));
  if (length <= 0) return;

  if (state.outputHandle >= 0) {
    if (ThreadBuffer* buffer = CurrentBuffer(state)) {
      int room = buffer->capacity - buffer->used;
      int taken = std::min(length, room);  // the rest is lost
      std::memcpy(buffer->data + buffer->used, text, static_cast<size_t>(taken));
      buffer->used += taken;
    } else {
      WriteAll(state.outputHandle, text, static_cast<size_t>(length));
    }
  }
  if (state.debuggerOutput) {
    // The channel takes terminated text: never more than `length` characters.
    std::string piece(text, strnlen(text, static_cast<size_t>(length)));
    zrport::DebugOutput(piece.c_str());
  }
  if (state.logFile != nullptr) std::fwrite(text, 1, static_cast<size_t>(length), state.logFile);
}

void _smp_io::flush() {
  ConfigureConsole(this);
  ConsoleState& state = State();
  if (state.mode.load() == 0) return;
  if (state.outputHandle >= 0) {
    if (ThreadBuffer* buffer = CurrentBuffer(state)) {
      WriteAll(state.outputHandle, buffer->data, static_cast<size_t>(buffer->used));
      buffer->used = 0;
    }
  }
  if (state.logFile != nullptr) std::fflush(state.logFile);
}

// ---- smp_io

namespace {
template <typename Number>
smp_io& PrintNumber(smp_io& stream, Number value) {
  char text[kNumberTextSize];
  stream.Print(text, FormatNumber(text, sizeof text, value));
  return stream;
}
}  // namespace

namespace {
// The calls of streams open on this thread, innermost first: a thread that
// switches a stream's writer from inside one of that stream's calls does
// not wait for the calls in flight, its own among them.
struct OpenCall {
  const smp_io* stream;
  const OpenCall* outer;
};
thread_local const OpenCall* innermostCall = nullptr;

bool InsideCallOf(const smp_io* stream) {
  for (const OpenCall* call = innermostCall; call != nullptr; call = call->outer)
    if (call->stream == stream) return true;
  return false;
}
}  // namespace

// A call of the stream that uses its writer, counted while it runs in the
// era it began in, so that a writer taken out of the stream is destroyed
// only after every call that may have found it has returned.
class smp_io::Call {
 public:
  explicit Call(const smp_io& stream) : stream_(stream), open_{&stream, innermostCall} {
    for (;;) {
      era_ = stream.era_.load();
      stream.inFlight_[era_].fetch_add(1);
      if (stream.era_.load() == era_) break;
      stream.inFlight_[era_].fetch_sub(1);
    }
    innermostCall = &open_;
  }
  ~Call() {
    innermostCall = open_.outer;
    stream_.inFlight_[era_].fetch_sub(1);
  }
  _smp_io* Writer() const { return stream_.writer_.load(); }

 private:
  const smp_io& stream_;
  OpenCall open_;
  int era_ = 0;
};

void smp_io::AwaitCallsInFlight() const {
  std::lock_guard<std::mutex> guard(retiring_);
  const int old = era_.load();
  era_.store(1 - old);
  while (inFlight_[old].load() != 0) std::this_thread::yield();
}

smp_io::smp_io() : writer_(new (std::nothrow) _smp_io) {}

smp_io::smp_io(_smp_io* writer) : writer_(writer) {}

smp_io::~smp_io() {
  AwaitCallsInFlight();
  delete writer_.load();
}

_smp_io* smp_io::SetWriter(_smp_io* writer) {
  _smp_io* previous = writer_.exchange(writer);
  if (previous != nullptr && previous != writer && !InsideCallOf(this)) AwaitCallsInFlight();
  return previous;
}

void smp_io::ReplaceWriter(_smp_io* writer) {
  _smp_io* previous = writer_.exchange(writer);
  if (previous == nullptr || previous == writer) return;
  AwaitCallsInFlight();
  delete previous;
}

smp_io& smp_io::operator<<(smp_io& (*manipulator)(smp_io&)) { return manipulator(*this); }

smp_io& smp_io::operator<<(void* pointer) {
  char text[kNumberTextSize];
  Print(text, FormatPointer(text, sizeof text, pointer));
  return *this;
}

smp_io& smp_io::operator<<(char c) {
  Print(&c, 1);
  return *this;
}

smp_io& smp_io::operator<<(double value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(float value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(unsigned long value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(long value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(unsigned short value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(short value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(unsigned int value) { return PrintNumber(*this, value); }
smp_io& smp_io::operator<<(int value) { return PrintNumber(*this, value); }

smp_io& smp_io::operator<<(const ZrString& text) {
  Call call(*this);
  if (_smp_io* writer = call.Writer()) writer->writeOutput(text);
  return *this;
}

smp_io& smp_io::operator<<(const char* text) {
  Print(text, -1);
  return *this;
}

int smp_io::Print(const char* text, int length) {
  Call call(*this);
  if (_smp_io* writer = call.Writer()) writer->writeOutput(text, length);
  return length;
}

smp_io& smp_io::flush(smp_io& stream) { return stream.flush(); }

smp_io& smp_io::flush() {
  Call call(*this);
  if (_smp_io* writer = call.Writer()) writer->flush();
  return *this;
}

smp_io& endl(smp_io& stream) {
  stream.Print("\n", 1);
  return stream.flush();
}

smp_io& ARROW(smp_io& stream) {
  stream.Print(" --> ", 5);
  return stream;
}

smp_io& UNKNOWN_ERROR(smp_io& stream) {
  stream.Print("unknown error", 13);
  return stream;
}

// ---- The process console

smp_io* GetConsole() { return processConsole.load(); }

smp_io* Console(smp_io* console) {
  if (console == nullptr) return processConsole.load();
  return processConsole.exchange(console);
}

smp_io* TakeConsole() { return processConsole.exchange(nullptr); }

smp_io* ZrMakeProcessConsole() {
  auto* console = new (std::nothrow) smp_io;
  if (console != nullptr) delete Console(console);
  return console;
}

void ZrDestroyProcessConsole() { delete processConsole.exchange(nullptr); }
