// The start and stop of the database runtime in a process, counted: only
// the first InitZARN builds the runtime (configuration, thread manager,
// process root, module manager, callback manager) and only the last
// DeinitZARN tears it down. Also the process-wide switches the start sets.
#ifndef ZRINIT_H
#define ZRINIT_H

#include <cstdint>

#include "zrroot.h"

class ZrParameterSet;

// The start count after this call (1 for the first), or the first error
// met (-2753, -2754, the event listener's): the runtime is started all
// the same and DeinitZARN must still be called.
int InitZARN(ZrTransactionBehavior behaviour, const ZrParameterSet& parameters,
             unsigned short useFactories);
// The same with only the parameter "ClientName" (when the name is given).
int InitZARN(ZrTransactionBehavior behaviour, const char* clientName, unsigned short useFactories);
// The remaining count; 0 when this call stopped the runtime; -2063 when the
// runtime was not started.
int DeinitZARN();
// Attaches the calling thread to the thread bookkeeping: 0.
int InitZARNThread();
// Releases the thread's per-thread kernel object and detaches it: 0.
int DeinitZARNThread();

// Whether a removed base or transaction resource frees its entry (1) or
// leaves it cleared for the handles that point at it (0); parameter
// "destroyHandleItems".
unsigned short& ZrDestroyHandleItems();
// Parameter "appCMS" (read by the transaction operations).
int32_t& ZrAppCMS();
// 4242 when the parameter "ZrObjectSetZARN5Compatible" asked for the
// object sets of the earlier release, else 0.
int32_t& ZrObjectSetCompatibility();
// "useOldNullValues": configuration, else parameter.
unsigned short& ZrUseOldNullValues();

#endif
