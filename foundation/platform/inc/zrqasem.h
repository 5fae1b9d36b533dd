// The process-wide test semaphore: a test harness installs an instance, and
// the kernel signals it at chosen points with the point number and the
// resource concerned. Nothing in the system installs one itself.
#ifndef ZRQASEM_H
#define ZRQASEM_H

class ZrQaSemaphore {
 public:
  virtual ~ZrQaSemaphore();
  // Waits at a point; supplied by the harness.
  virtual int Wait(int point, void* resource) = 0;
  // Signals a point with its resource (the kernel's call; (0, 0) releases
  // the semaphore as a whole); a negative code on failure.
  virtual int Release(int point, void* resource) = 0;
  // Returns the semaphore to its initial state; supplied by the harness.
  virtual int Reset() = 0;

  // The installed instance, or null.
  static ZrQaSemaphore* GetSemaphore();
  // Installs `semaphore` (null removes it) and returns the previous one.
  static ZrQaSemaphore* SetSemaphore(ZrQaSemaphore* semaphore);
};

#endif
