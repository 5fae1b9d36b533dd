// The keep-alive thread of the process: sleeps until some pipe switches
// keep-alive on, then passes over the pipe table about three times per ping
// interval, letting each connected pipe ask for a ping or close itself when
// nothing arrived for its close time-out.
#include <new>

#include "mxpipe.h"
#include "nettrace.h"
#include "pipethreads.h"
#include "zrcond.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrtimer.h"

ZrKeepAliveThread::ZrKeepAliveThread(ZrResourceWatcher* watcher, Condition* wake)
    : ZrThread("ZrKeepAliveThread", nullptr, 1), wake_(wake), timer_(ZrTimer::MakeTimer()) {
  resourceWatcher = watcher;
  unsigned short noTimeout = 1;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)))
    config->Get("noTimeoutWhenDebugging", noTimeout, nullptr);
  if (noTimeout) SetKeepAliveCloseMode(kKeepAliveCloseUnlessDebugged);
}

ZrKeepAliveThread::~ZrKeepAliveThread() {
  WaitForEnd();
  delete timer_;
}

void ZrKeepAliveThread::Init(void*) { NetTrace(NET_TRACE_PIPE_OPEN, "ZrKeepAliveThread::Init "); }

void ZrKeepAliveThread::Cleanup(void*) {}

void* ZrKeepAliveThread::Work(void*) {
  int32_t wait = -1;
  while (stop == 0) {
    if (timer_ != nullptr) timer_->Start();
    const bool woken = wake_->Wait(0, wait < 0 ? ZR_WAIT_FOREVER : static_cast<uint32_t>(wait)) == 0;
    if (woken) wake_->Clear();
    SetThreadPriority();
    if (stop != 0) break;
    int32_t smallest = -1;
    {
      ZrCritSect* pipes = AllMXPipes();
      pipes->Begin();
      uint32_t elapsed = static_cast<uint32_t>(wait);
      if (woken && timer_ != nullptr && timer_->ElapsedTime() < elapsed) elapsed = timer_->ElapsedTime();
      MXPipe** table = PipeTable();
      for (int i = 0; i < Communication::kPipeTableSize; ++i) {
        MXPipe* pipe = table[i];
        if (pipe == nullptr || !pipe->IsConnected()) continue;
        int32_t interval = -1;
        pipe->KeepAliveCheck(elapsed, &interval);
        if (interval >= 0 && (smallest < 0 || interval < smallest)) smallest = interval;
      }
      pipes->Exit();
    }
    wait = smallest < 0 ? -1 : smallest / 3;
  }
  return nullptr;
}
