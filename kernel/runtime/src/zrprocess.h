// The process thread manager slot, set by the runtime's start and cleared
// by its stop; tests set it to run the root's locks without a runtime.
#ifndef ZRPROCESS_H
#define ZRPROCESS_H

class ZrThreadMgr;

ZrThreadMgr*& ZrProcessThreadMgr();

#endif
