// An application of the runtime for the tests: starts the runtime with its
// client name from the configuration file that ZRINIFILE names, prints what
// it sees, nests a second start, and stops it. Exit code 0 when every step
// answered as expected.
#include <cstdio>

#include "zrbase.h"
#include "zrconfig.h"
#include "zrconfiglookup.h"
#include "zrinit.h"
#include "zrthrmgr.h"

int main() {
  int first = InitZARN(ZrSingleTransaction, "kernelapp", 0);
  int second = InitZARN(ZrSingleTransaction, static_cast<const char*>(nullptr), 0);
  ZrConfig* config = ZrBase::ZARN()->GetConfig();
  ZrString value;
  config->Get(ZrString("greeting"), value);
  std::printf("init %d %d level %u client %s greeting %s\n", first, second,
              ZrRoot::ThreadMgr()->GetConcurrencyLevel(),
              ZrBase::ZARN()->GetDefaultClientName().StrGet(), value.StrGet());
  int down = DeinitZARN();
  int last = DeinitZARN();
  bool clean = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)) == nullptr && ZrBase::ZARN() == nullptr;
  std::printf("deinit %d %d %s\n", down, last, clean ? "clean" : "left");
  std::fflush(stdout);
  return first == 1 && second == 2 && down == 1 && last == 0 && clean ? 0 : 1;
}
