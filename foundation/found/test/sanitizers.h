// What the sanitizer builds leave out of the tests.
#ifndef SANITIZERS_H
#define SANITIZERS_H

// The sweeps that fail each file call of a road in turn run in the plain
// and the address-sanitizer builds; the thread sanitizer's build leaves them
// out: their threads are those of roads that its other tests run, and under
// it a sweep takes minutes.
#ifdef ZR_TSAN
#define ZR_SKIP_FILE_CALL_SWEEP() GTEST_SKIP() << "the file-call sweeps run in the other builds"
#else
#define ZR_SKIP_FILE_CALL_SWEEP() static_cast<void>(0)
#endif

#endif
