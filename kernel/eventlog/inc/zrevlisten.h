// The event listeners that the runtime's start sets up from the
// configuration: the configurable console listener "console" named by the
// section "eventListener\console" (zrdbevents.h).
#ifndef ZREVLISTEN_H
#define ZREVLISTEN_H

class ZrConfig;
class ZrParameterSet;

// 0 (also when no listener is configured), or the registration's error.
int ZrInitEventListeners(ZrConfig* configuration, const ZrParameterSet& parameters);

#endif
