// The door between zr95found and the operating system. Everything that the
// foundation asks of the platform (heap, debugger output, message boxes, the
// event log, process facts, the clock) goes through these functions, so the
// rest of the library reads as plain logic, and tests can replace or fail
// each facility.
#ifndef ZRPORT_H
#define ZRPORT_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zrport {

// ---- Allocation: every growth of the foundation's buffers goes through here.
void* Allocate(size_t size);
// As Allocate, the block's bytes zero: a large block that the system hands
// over fresh is not written over once more.
void* AllocateZeroed(size_t size);
// As Allocate, the block starting on a multiple of `alignment` (a power of
// two that divides `size`); Free gives it back.
void* AllocateAligned(size_t alignment, size_t size);
void* Reallocate(void* block, size_t size);
void Free(void* block);
// Makes the next `count` calls of Allocate/Reallocate fail (return null).
void FailNextAllocations(int count);
// Lets `skip` calls of Allocate/Reallocate pass and makes the one after
// them fail, once; a negative `skip` disarms it.
void FailAllocationAfter(int skip);
// Calls of Allocate/Reallocate made so far (failed ones included);
// AllocateZeroed and AllocateAligned count and fail as Allocate does.
long AllocationCount();
// Asks the system to back a large table read at random with huge pages, so
// that its lookups share few address translations; a hint, whose failure
// changes nothing.
const size_t kHugePageBytes = 2 * 1024 * 1024;
void AdviseHugePages(void* address, size_t bytes);
// Asks the system to make the whole pages of a block present and writable
// in one call, where a block about to be filled whole would otherwise take
// a fault for each page; a hint, whose failure changes nothing.
void PopulatePages(void* address, size_t bytes);
// Tests look at each block that Free is given, just before it goes back to
// the heap (null: nobody looks); returns the observer it replaces.
using FreeObserver = void (*)(void* block, void* context);
FreeObserver SetFreeObserver(FreeObserver observer, void* context);

// ---- Debugger output: one channel, silent unless a capture is installed.
using DebugSink = void (*)(const char* text, void* context);
void DebugOutput(const char* text);
// Installs a sink for the channel (null restores silence); returns the old one.
DebugSink SetDebugSink(DebugSink sink, void* context);

// ---- Debugger presence and break: SIGTRAP only while a tracer is attached.
bool DebuggerPresent();
void DebugBreak();

// ---- Message boxes. Answers use the Windows answer numbers below.
enum MessageAnswer : int {
  kAnswerOk = 1, kAnswerCancel = 2, kAnswerAbort = 3, kAnswerRetry = 4,
  kAnswerIgnore = 5, kAnswerYes = 6, kAnswerNo = 7
};
// Writes caption and text to standard error (unless switched off) and
// returns the set answer (OK unless a test sets another).
int MessageBox(const char* caption, const char* text, uint32_t style);
struct MessageBoxRecord {
  std::string caption;
  std::string text;
  uint32_t style = 0;
  int calls = 0;
};
void SetMessageBoxAnswer(int answer);
void SetMessageBoxEcho(bool toStandardError);
const MessageBoxRecord& LastMessageBox();

// ---- Event log: syslog with the event source as ident; the writer of the
// rendered event is replaceable.
using EventWriter = void (*)(const char* source, int priority, uint32_t eventId,
                             const char* text, void* context);
void EventLogOpen(const char* source);
void EventLogClose();
void EventLogWrite(int priority, uint32_t eventId, const char* text);
EventWriter SetEventWriter(EventWriter writer, void* context);

// ---- Process facts.
unsigned long ProcessId();
// Full file name of the running program (/proc/self/exe), empty if unknown.
std::string ProgramPath();
// Directory (without trailing separator) of the library holding `address`,
// empty if unknown.
std::string LibraryDirectoryOf(const void* address);
// Load address of the library holding `address` (what Windows calls its
// module handle), null if unknown.
const void* LibraryBaseOf(const void* address);

// ---- Clock: the wall clock, its local-time reading and the tick count.
// Tests replace each reading with a function of their own (null restores
// the real one); each setter returns the function it replaces.
using ClockFunction = std::time_t (*)();
using LocalTimeFunction = bool (*)(std::time_t when, std::tm& local);
using TickFunction = uint32_t (*)();
using PreciseClockFunction = void (*)(std::time_t& seconds, uint16_t& milliseconds);
// Seconds since 1970-01-01 UTC (time(2)).
std::time_t Now();
// The same with the milliseconds within the second (CLOCK_REALTIME), the
// reading that the run-time library's _ftime gives.
void NowPrecise(std::time_t& seconds, uint16_t& milliseconds);
// The local calendar time of `when` (localtime_r, tm_gmtoff included);
// false when the zone cannot be read.
bool LocalTime(std::time_t when, std::tm& local);
// The universal calendar time of `when` (gmtime_r); false when out of range.
bool UniversalTime(std::time_t when, std::tm& universal);
// Milliseconds of CLOCK_MONOTONIC cut to 32 bits: wraps after 49.7 days,
// as the Windows tick count does.
uint32_t TickCount();
ClockFunction SetClockFunction(ClockFunction clock);
LocalTimeFunction SetLocalTimeFunction(LocalTimeFunction localTime);
TickFunction SetTickFunction(TickFunction tick);
PreciseClockFunction SetPreciseClockFunction(PreciseClockFunction clock);

// ---- Sleeping: the calling thread waits that many milliseconds, also
// across signals; none for 0 or less. Tests replace the wait with a
// function of their own (null restores the real one); the setter returns
// the function it replaces.
using SleepFunction = void (*)(int64_t milliseconds);
void SleepMilliseconds(int64_t milliseconds);
SleepFunction SetSleepFunction(SleepFunction sleep);

// ---- Named shared memory and machine-wide locks (POSIX shared memory).
// Names carry no separator; a prefix set by SetSharedNamePrefix goes in
// front of every name, so that tests running at once do not meet.
struct SharedBlock {
  void* address = nullptr;
  size_t size = 0;
};
void SetSharedNamePrefix(const char* prefix);
// Takes the lock of that name for the rest of the process: a file that is
// never removed, held with an open-file-description lock (released when
// the process ends, also by a crash). false when another process holds it
// or it cannot be made.
bool TakeSharedLock(const char* name);
// Removes a leftover block of the name and creates it anew, exclusively,
// mode 0644, zero-filled and mapped for reading and writing.
bool CreateSharedBlock(const char* name, size_t size, SharedBlock& block);
// Maps an existing block for reading only, with its real size; false when
// there is none.
bool OpenSharedBlock(const char* name, SharedBlock& block);
void CloseSharedBlock(SharedBlock& block);
// Removes the named block or lock file (tests clean up with it).
void RemoveSharedObject(const char* name);

}  // namespace zrport

#endif
