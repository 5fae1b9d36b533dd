// Return codes of the network transport, one family: the communication codes
// from -2501 to -2537 and the system codes the transport passes on. Their
// texts are in the one catalog behind ZrError.
#ifndef NETERRCODES_H
#define NETERRCODES_H

#include "zrerrcodes.h"

#define NET_NO_LINK (-2501)             // there is no active communication link
#define NET_LINK_BROKEN (-2506)         // the communication link is broken
#define NET_PROTOCOL_MISMATCH ERR_ZR_PROTOCOL_VERSION  // -2509: mismatch in the communication protocol version
#define NET_TIMEOUT (-2510)             // a communication timeout occurred
#define NET_HOST_UNREACHABLE (-2511)    // host is not reachable
#define NET_HOST_UNKNOWN (-2512)        // failed to resolve the host name
#define NET_SERVICE_UNKNOWN (-2513)     // failed to resolve the service name
#define NET_NO_SOCKET (-2514)           // could not create the socket
#define NET_NO_CONNECTIONS (-2520)      // no more physical connections are available
#define NET_BAD_HANDLE (-2521)          // the socket handle is invalid
#define NET_NO_PROTOCOL (-2522)         // the protocol specified is not available
#define NET_NO_PARTNER (-2523)          // there is no partner (no running server?)
#define NET_UNEXPECTED (-2524)          // unexpected error from the network
#define NET_WOULD_BLOCK (-2525)         // the operation would block
#define NET_MODE (-2526)                // the mode specified is not available (interrupted call)
#define NET_MODE_INVALID (-2527)        // the mode specified is not available (bad control)
#define NET_BAD_ADDRESS (-2528)         // the address specified is not valid
#define NET_MESSAGE_SIZE (-2529)        // the message is too large
#define NET_INVALID_PARAMETER ERR_ZR_CS_INVALID_PARAMETER  // -2530: invalid parameter
#define NET_NO_ADVERTISING (-2531)      // communication service advertising is not available
#define NET_ADDRESS_IN_USE (-2532)      // the address is in use or another server is running
#define NET_BACKUP_RUNNING (-2065)      // an external backup of a database runs in the process
#define NET_OUT_OF_MEMORY ERR_ZR_OUT_OF_MEMORY     // -2030: out of memory
#define NET_NOT_IMPLEMENTED ERR_ZR_NOT_IMPLEMENTED // -2999: the operation is not yet implemented

#endif
