// Agent keys to module names. The code of an unknown agent comes from the
// configuration or a request: DllNameClass refuses it unless it is a
// module code, before any file name is built.
#include "zragentname.h"

#include <cstring>

#include "zrmodule.h"
#include "zrstring.h"

void MapAgentName(const ZrString& agentKey, DllNameClass& module) {
  static const struct {
    const char* key;
    const char* code;
  } agents[] = {{"traceAgent", "trace"}, {"backupAgent", "incback"}, {"replicatorAgent", "replica"}};
  const char* key = agentKey.StrGet() != nullptr ? agentKey.StrGet() : "";
  const char* code = key;
  for (const auto& agent : agents) {
    if (std::strcmp(key, agent.key) == 0) code = agent.code;
  }
  DllNameClass mapped(code);
  module = mapped;
}
