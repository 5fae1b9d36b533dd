// The context entry of zr95platform: the kernel attaches it when it starts
// the runtime (the chain and detection locks, the process console, the
// debug switch, the interlocked operations, the event dispatcher) and
// detaches it when it stops the runtime.
#ifndef ZREXTCONTEXT_H
#define ZREXTCONTEXT_H

// Non-zero attaches, 0 detaches; a second attach, or a detach without an
// attach, does nothing. Returns 0.
extern "C" int ___ZrExtendedContext(int attach);

#endif
