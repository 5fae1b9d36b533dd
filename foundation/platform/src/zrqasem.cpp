// The slot of the process-wide test semaphore.
#include "zrqasem.h"

namespace {
ZrQaSemaphore* installed = nullptr;
}

ZrQaSemaphore::~ZrQaSemaphore() = default;

ZrQaSemaphore* ZrQaSemaphore::GetSemaphore() { return installed; }

ZrQaSemaphore* ZrQaSemaphore::SetSemaphore(ZrQaSemaphore* semaphore) {
  ZrQaSemaphore* previous = installed;
  installed = semaphore;
  return previous;
}
