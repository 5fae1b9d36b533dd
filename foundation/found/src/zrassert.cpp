// ZARN_assert: calls the fatal-error callback, then acts by the process's
// assertion mode (report, ignore, exit, debugger break, abort, message box or
// debugger output). TestHandler counts down injected failures.
#include "zrassert.h"

// Mode 0 is the C library's own assertion report, also in builds with NDEBUG.
#undef NDEBUG
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrport.h"
#include "zrsyslog.h"

namespace {

const char kCaption[] = "Korvex Runtime Debugging";
const int kAssertTextSize = 256;

ZrFatalErrorCallback fatalErrorCallback = nullptr;
int32_t assertMode = -1;  // -1: not read yet

int32_t growErrorCounter = 0;
bool growErrorCounterRead = false;

// Reads a long key of one section, `fallback` when there is no
// configuration or no key.
int32_t ReadLong(const char* key, const char* section, int32_t fallback) {
  int32_t value = fallback;
  if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
    const char* path[] = {section, nullptr};
    config->Get(key, value, path);
  }
  return value;
}

}  // namespace

ZrFatalErrorCallback SetFatalErrorCallback(ZrFatalErrorCallback callback) {
  ZrFatalErrorCallback previous = fatalErrorCallback;
  fatalErrorCallback = callback;
  return previous;
}

ZrFatalErrorCallback GetFatalErrorCallback() { return fatalErrorCallback; }

int ZARN_assert(const char* expression, const char* file, int line) {
  if (fatalErrorCallback != nullptr) fatalErrorCallback(expression, file, line);
  if (assertMode == -1) assertMode = ReadLong("assertMode", "debug", 0);

  char text[kAssertTextSize];
  std::snprintf(text, sizeof text, "Assertion '%s' failed.\nFile '%s' \nLine %d \n",
                expression != nullptr ? expression : "", file != nullptr ? file : "", line);

  switch (assertMode) {
    case 0:
      __assert_fail(expression != nullptr ? expression : "", file != nullptr ? file : "",
                    static_cast<unsigned>(line), "ZARN_assert");
      return 1;
    case 1:
      return 0;
    case 2:
    case 3:
      _exit(3);
    case 4:
      zrport::DebugBreak();
      return 0;
    case 5:
      std::abort();
    case 6: {
      char boxText[kAssertTextSize + 32];
      std::snprintf(boxText, sizeof boxText, "%sPress retry TO DEBUG.", text);
      // Abort, Retry, Ignore with the error icon, task-modal, foreground.
      int answer = zrport::MessageBox(kCaption, boxText, 0x00012012u);
      if (answer == zrport::kAnswerAbort) std::abort();
      if (answer == zrport::kAnswerRetry) zrport::DebugBreak();
      return 0;
    }
    default:
      zrport::DebugOutput(kCaption);
      zrport::DebugOutput(text);
      return 0;
  }
}

int TestHandler(unsigned long testId, void*, void*) {
  if (!growErrorCounterRead) {
    growErrorCounter = ReadLong("growErrorCounter", "test", 0);
    growErrorCounterRead = true;
  }
  if (testId == 1 && growErrorCounter > 0) {
    --growErrorCounter;
    return ERR_ZR_TEST_INJECTED;
  }
  return 0;
}

int TestHandlerReset() {
  growErrorCounter = 0;
  growErrorCounterRead = false;
  return 0;
}
