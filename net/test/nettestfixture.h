// The fixture of the transport's tests: the socket layer started from the
// defaults (or a test's configuration) and the door's faults cleared again
// after each test, and helpers for sockets on 127.0.0.1 with ports the
// system picks.
#ifndef NETTESTFIXTURE_H
#define NETTESTFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "port/netport.h"
#include "protocol.h"
#include "socket.h"
#include "testconfig.h"
#include "zrevent.h"

// The process's debugger of the test program, installed on first use and
// kept; tests turn its trace bits on and off.
inline smp_debug* TestDebugger() {
  static smp_debug* debugger = [] {
    auto* made = new smp_debug(0);
    Debugger(made);
    return made;
  }();
  return debugger;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netport::ClearFaults();
    StartSocketLayer();
  }
  void TearDown() override {
    netport::ClearFaults();
    DefaultConfig(nullptr);
    StartSocketLayer();
  }

  // Publishes `config` and starts the socket layer from it.
  void StartLayer(TestConfig& config) {
    DefaultConfig(&config);
    StartSocketLayer();
  }

  // The port that a listening socket got, as text.
  static std::string PortOf(Socket* socket) {
    void* address = nullptr;
    Protocol* protocol = nullptr;
    socket->GetPartner(&address);
    socket->GetProtocol(&protocol);
    char text[16] = "";
    if (address == nullptr || protocol == nullptr || protocol->PortToText(address, text, sizeof text) != 0)
      return "";
    return text;
  }
};

#endif
