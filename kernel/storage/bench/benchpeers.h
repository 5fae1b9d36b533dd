// What the storage benchmarks share: the clock, the peers program's rates
// read from its "peer=... workload=... rate=..." lines (each line is passed
// on to standard output, so that one run prints both sides), and the
// benchmark class of a given number with its own type handle.
#ifndef BENCHPEERS_H
#define BENCHPEERS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "zrmetatype.h"
#include "zrmetatypehandle.h"

inline double BenchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The rates by workload of `program DIR/peers PEER`; none when it cannot run.
inline std::map<std::string, double> BenchPeerRates(const char* program, const std::string& dir, const char* peer) {
  std::map<std::string, double> rates;
  const std::string command = std::string(program) + " " + dir + "/peers " + peer;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char name[64] = "", workload[16] = "";
    double rate = 0;
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", name, workload, &rate) == 3) rates[workload] = rate;
  }
  pclose(pipe);
  return rates;
}

// Names and numbers `desc` as the class "BenchObject" of `number` and gives
// it its own type handle.
inline ZrMetaTypeHandle* BenchClassHandle(ZrMetaPersClass* desc, uint16_t number, ZrClassDict* dict) {
  desc->SetName(ZrString("BenchObject"));
  desc->SetClassId(ZrClassId(number, 0));
  desc->SetLinkState(2);
  desc->SetObjectId(ZrObjId(0, number, 0));
  auto* handle = new ZrMetaTypeHandle(desc->GetObjectId(), ZrClassId(number, 0), desc, dict);
  desc->SetOwnHandle(handle);
  return handle;
}

#endif
