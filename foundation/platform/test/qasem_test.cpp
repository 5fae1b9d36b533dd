// The test semaphore slot: install, replace, remove.
#include <gtest/gtest.h>

#include "zrqasem.h"

namespace {

// Checks that the shared semaphore slot starts empty, that SetSemaphore hands back the previous
// occupant, and that a call through the slot reaches the newest one, which counts its releases and
// keeps the last point.
struct CountingSemaphore : ZrQaSemaphore {
  int releases = 0;
  int lastPoint = -1;
  int Wait(int, void*) override { return 0; }
  int Release(int point, void*) override {
    ++releases;
    lastPoint = point;
    return 0;
  }
  int Reset() override { return 0; }
};

TEST(QaSemaphore, InstallReplaceAndRemove) {
  EXPECT_EQ(ZrQaSemaphore::GetSemaphore(), nullptr);
  CountingSemaphore first, second;
  EXPECT_EQ(ZrQaSemaphore::SetSemaphore(&first), nullptr);
  EXPECT_EQ(ZrQaSemaphore::GetSemaphore(), &first);
  EXPECT_EQ(ZrQaSemaphore::SetSemaphore(&second), &first);
  ZrQaSemaphore::GetSemaphore()->Release(7, nullptr);
  EXPECT_EQ(second.releases, 1);
  EXPECT_EQ(second.lastPoint, 7);
  // Both semaphores are locals, so the slot is emptied before they go.
  EXPECT_EQ(ZrQaSemaphore::SetSemaphore(nullptr), &second);
  EXPECT_EQ(ZrQaSemaphore::GetSemaphore(), nullptr);
}

}  // namespace
