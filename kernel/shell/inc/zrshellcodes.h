// Return codes of the shell's records and operations. The texts are in the
// one catalog behind ZrError.
#ifndef ZRSHELLCODES_H
#define ZRSHELLCODES_H

#include "zrerrcodes.h"

#define ERR_ZR_NO_SUCH_CLIENT (-2710)  // no client with this client id found

#endif
