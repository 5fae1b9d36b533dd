// Hooks for ZrDBdsc::SetOpenHook that hold a first physical open until the
// test releases it, so that other openers come while it runs, or until a
// request arrives.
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

// Holds the next physical open or close of the table, once armed, until
// the next request of a client arrives on the server (NoteRequestArrival
// as the clients' request hook), and a little longer, so that the request
// goes on meanwhile.
inline std::atomic<bool> holdArmed{false};
inline std::atomic<bool> holding{false};
inline std::atomic<bool> requestArrived{false};

inline void ArmHoldForARequest() {
  holding = false;
  requestArrived = false;
  holdArmed = true;
}

inline void HoldForARequest() {
  if (!holdArmed.exchange(false)) return;
  holding = true;
  for (int i = 0; i < 1000 && !requestArrived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

inline void NoteRequestArrival(int phase) {
  if (phase == 1 && holding) requestArrived = true;
}

// Waits (bounded) until the armed hold holds.
inline bool AwaitHolding() {
  for (int i = 0; i < 1000 && !holding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return holding;
}

#endif
