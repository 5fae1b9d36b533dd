// The exported entries of zr95net: the version check and self-description,
// the driver information, the names of the protocols, the local host name
// and the counted context entry through which every user starts and stops
// the transport.
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "protocol.h"
#include "socket.h"
#include "zrconsole.h"
#include "zrmoduleentry.h"
#include "zrport.h"

ZR_MODULE_ENTRIES("zr95net", "Korvex Windows Sockets", GETZRDRIVERINFO)
ZR_MODULE_LOAD_ENTRY(ZrNetModuleHandle)

namespace {

const int kProtocolText = 256;
const int kHostText = 256;
char protocolText[kProtocolText];
char hostText[kHostText];

}  // namespace

extern "C" const char* GetZrProtocol(const char** text) {
  int count = 0;
  Protocol::Get(0, &count);
  protocolText[0] = '\0';
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const int written = std::snprintf(protocolText + used, sizeof protocolText - used, "%s%s", i > 0 ? " " : "",
                                      Protocol::Get(i, nullptr)->Name());
    if (written < 0 || used + static_cast<size_t>(written) >= sizeof protocolText) break;
    used += static_cast<size_t>(written);
  }
  if (count == 0) std::snprintf(protocolText, sizeof protocolText, "none");
  if (text != nullptr) *text = protocolText;
  return protocolText;
}

extern "C" const char* GetZrHostname(const char** text) {
  if (Protocol::GetHostname(hostText, sizeof hostText) != 0 || hostText[0] == '\0')
    std::snprintf(hostText, sizeof hostText, "unknown_host");
  if (text != nullptr) *text = hostText;
  return hostText;
}

extern "C" void SetCritSect(void*) {}

extern "C" int ___ZrCommContext(int flag) {
  std::atomic<int32_t>& count = Communication::InitCount();
  if (flag != 0) {
    if (count == 0) {
      StartSocketLayer();
      if (Communication::Init() != 0) {
        if (smp_io* console = GetConsole()) *console << "Network Init failed " << endl;
      }
    } else {
      ++count;
    }
    return 0;
  }
  if (count < 2) {
    Communication::DeInit();
  } else {
    --count;
  }
  return 0;
}
