// A hook for ZrDBdsc::SetOpenHook that holds a first physical open until
// the test releases it, so that other openers come while it runs.
#ifndef OPENHOLD_H
#define OPENHOLD_H

#include <atomic>
#include <chrono>
#include <thread>

inline std::atomic<bool> openHeld{false};
inline std::atomic<bool> openRelease{false};

inline void HoldOpen() {
  openHeld = true;
  while (!openRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

#endif
