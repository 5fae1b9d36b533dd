// The debug stop points. "CheckStopFlags" gates the rest; the last of the
// stop keys that is set selects the kind. The program runs without a shell
// and is waited for; a failed start or a nonzero exit status is printed.
#include "ftstop.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "port/bksport.h"
#include "zrconfiglookup.h"

namespace {

struct StopSettings {
  uint32_t kind = 0;
  int32_t commitsNumber = 0;
  int32_t countDown = 1;
  char program[1025] = "";
};

std::once_flag readOnce;
std::atomic<bool> settingsRead{false};  // the once call has run: its settings are seen
StopSettings settings;
std::mutex countLock;

bool Flag(ZrConfigLookup* config, const char* key) {
  const char* section[] = {"debug", nullptr};
  unsigned short on = 0;
  config->Get(key, on, section);
  return on != 0;
}

void ReadSettings() {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr || !Flag(config, "CheckStopFlags")) return;
  const char* section[] = {"debug", nullptr};
  struct {
    const char* key;
    uint32_t kind;
  } const keys[] = {{"StopWhileLogging", 1},
                    {"StopAfterLogging", 16},
                    {"StopPhysicalGroupCommitAfterLogging", 256},
                    {"StopGroupCommitAfterNCommits", 4096}};
  for (const auto& key : keys) {
    if (Flag(config, key.key)) settings.kind = key.kind;
  }
  config->Get("StopGroupCommitAfterNCommitsNumber", settings.commitsNumber, section);
  config->Get("StopCountDown", settings.countDown, section);
  const char* program = settings.program;
  config->Get("KillProgram", program, section);
}

void RunKillProgram() {
  if (settings.program[0] == 0) return;
  int status = 0;
  if (bksport::RunCommand(settings.program, status) != 0) status = bksport::LastError();
  if (status != 0) {
    std::fprintf(stderr, "WARNING: system call: KillServer, err = %d\n", status);
    std::fflush(stderr);
  }
}

}  // namespace

void FtStopPoint(uint32_t kind, uint32_t commits) {
  if (!settingsRead.load(std::memory_order_acquire)) {
    std::call_once(readOnce, ReadSettings);
    settingsRead.store(true, std::memory_order_release);
  }
  if (kind == 0 || kind != settings.kind) return;
  if (kind == FT_STOP_GROUP_AFTER_COMMITS && static_cast<int64_t>(commits) < settings.commitsNumber) return;
  bool run = false;
  {
    std::lock_guard<std::mutex> guard(countLock);
    if (settings.countDown > 0) run = --settings.countDown == 0;
  }
  if (run) RunKillProgram();
}
