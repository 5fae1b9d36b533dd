// Return codes of the client/server communication, one family: the
// communication codes that jobs and the body codec give. Their texts are in
// the one catalog behind ZrError.
#ifndef ZRCOMMERRCODES_H
#define ZRCOMMERRCODES_H

#include "zrerrcodes.h"

#define ZR_COMM_NO_LINK (-2501)          // there is no active communication link
#define ZR_COMM_BAD_STATUS (-2502)       // the communication status is invalid
#define ZR_COMM_PROTOCOL (-2503)         // a communication protocol error occurred
#define ZR_COMM_DATA_LOST (-2504)        // data was lost in communication
#define ZR_COMM_LINK_BROKEN (-2506)      // the communication link is broken
#define ZR_COMM_VERSION ERR_ZR_PROTOCOL_VERSION  // -2509: mismatch in the protocol version
#define ZR_COMM_TIMEOUT (-2510)          // a communication timeout occurred
#define ZR_COMM_NO_SERVICE (-2516)       // this communication service is not available
#define ZR_COMM_CHECKSUM (-2535)         // checksum error on communication level
#define ZR_COMM_NOT_ALLOWED ERR_ZR_NOT_ALLOWED         // -2005: a skip beyond the data, a query word 0
#define ZR_COMM_NOT_IN_CONTEXT (-2993)   // the call is not allowed in this context
#define ZR_COMM_NOT_IMPLEMENTED ERR_ZR_NOT_IMPLEMENTED // -2999: the operation is not yet implemented
#define ZR_COMM_VALUE_TOO_LARGE (-1)     // a value over 100 bytes that cannot be stored contiguously

#endif
