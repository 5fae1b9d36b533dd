// Return codes of the shell's records and operations. The texts are in the
// one catalog behind ZrError.
#ifndef ZRSHELLCODES_H
#define ZRSHELLCODES_H

#include "zrerrcodes.h"

#define ERR_ZR_NO_SUCH_CLIENT (-2710)       // no client with this client id found
#define ERR_ZR_COMMUNICATION_LOST (-2504)   // data was lost in communication
#define ERR_ZR_NOT_CORRUPTED (-4016)        // only corrupted records can be read or changed by a repair
#define ERR_ZR_OBJECT_POINTER_NEEDED (-4108)  // a pointer-to-object is required
#define WRN_ZR_EXECUTE_SKIPPED 4002         // PreCall did the work: Execute is skipped

#endif
