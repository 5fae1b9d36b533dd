// A module for the tests of the kernel's module loading. Variants, chosen
// at build time: a regular module (ZrCheckDll records the flags it gets,
// ZrInitDll counts its calls), one without ZrCheckDll, one that refuses the
// release and one whose initialisation fails.
#include <cstdio>

extern "C" {

static int lastFlags = -1;
static int initCalls = 0;
static int endCalls = 0;

#ifndef ZR_TEST_NO_CHECK
int ZrCheckDll(int flags) {
  lastFlags = flags;
#ifdef ZR_TEST_BAD_VERSION
  return -5004;
#else
  return 0;
#endif
}
#endif

int ZrInitDll(int init, int) {
  if (init != 0) {
    ++initCalls;
#ifdef ZR_TEST_BAD_INIT
    return -7;
#endif
  } else {
    ++endCalls;
  }
  return 0;
}

int TestLastFlags() { return lastFlags; }
int TestInitCalls() { return initCalls; }
int TestEndCalls() { return endCalls; }
int TestEntry() { return 4711; }

// The module side of RegisterOperations: answers the code's low half.
int RegisterOperations(unsigned long operationCode, void*) {
  return static_cast<int>(operationCode & 0xFFFF);
}
}
