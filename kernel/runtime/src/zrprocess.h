// The slots of the process thread manager and the callback manager, set by
// the runtime's start and cleared by its stop; tests set them to run the
// root's locks and the registry without a runtime.
#ifndef ZRPROCESS_H
#define ZRPROCESS_H

class ZrCallbackMgr;
class ZrThreadMgr;

ZrThreadMgr*& ZrProcessThreadMgr();
ZrCallbackMgr*& ZrProcessWatches();

#endif
