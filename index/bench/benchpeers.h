// What the W4 benchmarks share: a clock, the peers program run in the
// benchmark's directory with its W4 rates read back ("peer=lmdb
// workload=W4 rate=... unit=row/s"), and the ratios to the peers' targets
// (at least 0.5 of LMDB's rate, 1.0 of SQLite's).
#ifndef ZR_INDEX_BENCH_BENCHPEERS_H
#define ZR_INDEX_BENCH_BENCHPEERS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The W4 rates the peers print ("peer=lmdb workload=W4 rate=... unit=row/s").
inline std::map<std::string, double> Peers(const char* program, const std::string& dir) {
  std::map<std::string, double> rates;
  std::string command = std::string(program) + " " + dir + "/peers lmdb sqlite";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char peer[64] = "", workload[16] = "";
    double rate = 0;
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", peer, workload, &rate) == 3 &&
        std::strcmp(workload, "W4") == 0)
      rates[peer] = rate;
  }
  pclose(pipe);
  return rates;
}

// Runs the peers in DIR/peers (made if missing) and returns their W4 rates.
inline std::map<std::string, double> RunPeers(const char* program, const std::string& dir) {
  std::system(("mkdir -p " + dir + "/peers").c_str());
  return Peers(program, dir);
}

// One line per peer: our W4 rate over the peer's, beside its target.
inline void PrintRatios(const std::map<std::string, double>& peers, double rate) {
  for (const auto& peer : peers)
    std::printf("ratio=zr/%s workload=W4 value=%.3g target=%s\n", peer.first.c_str(), rate / peer.second,
                peer.first == "lmdb" ? "0.5" : "1.0");
}

#endif  // ZR_INDEX_BENCH_BENCHPEERS_H
