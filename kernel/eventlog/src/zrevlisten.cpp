// Until the configurable console listener exists, no listener is set up:
// the answer is that of a listener that is not configured.
#include "zrevlisten.h"

int ZrInitEventListeners(ZrConfig*, const ZrParameterSet&) { return 0; }
