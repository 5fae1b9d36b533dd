// Abortion handlers: components that must react to Ctrl+C (SIGINT) register
// a function with a data pointer; on Ctrl+C the handlers are called in the
// order of registration until one answers non-zero. When none does, the
// process does what it would have done without them.
#ifndef ZRABORT_H
#define ZRABORT_H

using ZrAbortionHandler = int (*)(void* data);

// A null handler adds nothing (but still takes a reference).
void ZrAddAbortionHandler(ZrAbortionHandler handler, void* data);
// Removes the first handler registered with that function and data; the
// last removal drops the list. A handler must not add or remove handlers.
void ZrRemoveAbortionHandler(ZrAbortionHandler handler, void* data);

#endif
