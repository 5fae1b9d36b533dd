// zrdaemon: the database server with its console and service support.
#include <csignal>
#include <cstdio>

#include "zrserverapp.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int code = ZrDaemonMain(argc, argv);
  if (code >= 0 && code <= 255) return code;
  std::fprintf(stderr, "exit code %d\n", code);
  return 1;
}
