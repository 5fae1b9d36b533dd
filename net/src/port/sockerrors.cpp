// The error table of the socket layer: errno to the Windows Sockets number
// of the same name, then one row per number with a cell per call. A cell is
// a result, "log" (not listed: -2524 and a system-log event) or the
// would-block rules.
#include "sockerrors.h"

#include <cerrno>

#include "neterrcodes.h"
#include "nettrace.h"
#include "socket.h"
#include "zrsyslog.h"

namespace {

// errno values that have a Windows Sockets number of the same name (EBADF
// stands for a handle that is no socket, ENOMEM for short buffers, EPIPE
// for a connection shut down).
struct ErrnoName {
  int errnoValue;
  int wsa;
};
const ErrnoName kErrnoNames[] = {
    {EINTR, 10004},           {EACCES, 10013},       {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},          {EAGAIN, 10035},       {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EBADF, 10038},        {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},      {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {EPIPE, 10058},
    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},          {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},
};

const int L = SOCK_RULES + 1;  // log: a number the column does not list
const int R = SOCK_RULES;      // the would-block rules
const int U = NET_UNEXPECTED;  // an empty cell: -2524 without a log

const int kColumns = static_cast<int>(SockCall::kCount);
struct Row {
  int wsa;
  int cells[kColumns];  // socket bind listen accept connect recv send closesocket ioctlsocket select
};
const Row kRows[] = {
    {10004, {L, L, L, -2526, -2526, -2526, -2526, -2526, L, -2526}},            // WSAEINTR
    {10013, {L, L, L, L, L, L, U, L, L, L}},                                    // WSAEACCES
    {10014, {L, U, L, U, U, L, U, L, L, L}},                                    // WSAEFAULT
    {10022, {L, -2514, U, U, U, U, U, L, -2527, U}},                            // WSAEINVAL
    {10024, {-2520, L, -2520, 0, -2520, L, L, L, L, L}},                        // WSAEMFILE
    {10035, {L, L, L, -2525, -2525, R, R, -2525, L, L}},                        // WSAEWOULDBLOCK
    {10036, {U, U, U, U, U, U, U, U, L, U}},                                    // WSAEINPROGRESS
    {10038, {L, -2521, -2521, -2521, -2521, -2521, -2521, -2521, -2521, -2521}}, // WSAENOTSOCK
    {10039, {L, L, L, L, -2528, L, L, L, L, L}},                                // WSAEDESTADDRREQ
    {10040, {L, L, L, L, L, -2529, -2529, L, L, L}},                            // WSAEMSGSIZE
    {10041, {-2522, L, L, L, L, L, L, L, L, L}},                                // WSAEPROTOTYPE
    {10043, {-2522, L, L, L, L, L, L, L, L, L}},                                // WSAEPROTONOSUPPORT
    {10044, {U, L, L, L, L, L, L, L, L, L}},                                    // WSAESOCKTNOSUPPORT
    {10045, {L, L, 0, 0, L, U, U, L, L, L}},                                    // WSAEOPNOTSUPP
    {10047, {U, -2522, L, L, -2528, L, L, L, L, L}},                            // WSAEAFNOSUPPORT
    {10048, {L, -2532, -2532, L, -2532, L, L, L, L, L}},                        // WSAEADDRINUSE
    {10049, {L, L, L, L, -2511, L, L, L, L, L}},                                // WSAEADDRNOTAVAIL
    {10050, {U, U, U, U, U, U, U, U, U, U}},                                    // WSAENETDOWN
    {10051, {L, L, L, L, -2511, L, L, L, L, L}},                                // WSAENETUNREACH
    {10052, {L, L, L, L, L, L, -2506, L, L, L}},                                // WSAENETRESET
    {10053, {L, L, L, L, L, -2506, -2506, L, L, L}},                            // WSAECONNABORTED
    {10054, {L, L, L, L, L, -2506, -2506, L, L, L}},                            // WSAECONNRESET
    {10055, {-2520, -2030, -2030, -2030, -2030, L, -2030, L, L, L}},            // WSAENOBUFS
    {10056, {L, L, U, L, -2514, L, L, L, L, L}},                                // WSAEISCONN
    {10057, {L, L, L, L, L, -2523, -2523, L, L, L}},                            // WSAENOTCONN
    {10058, {L, L, L, L, L, -2506, -2506, L, L, L}},                            // WSAESHUTDOWN
    {10060, {L, L, L, L, -2510, -2506, -2506, L, L, L}},                        // WSAETIMEDOUT
    {10061, {L, L, L, L, -2523, L, L, L, L, L}},                                // WSAECONNREFUSED
    {10093, {U, U, U, U, U, U, U, U, U, U}},                                    // WSANOTINITIALISED
};

const char* const kCallNames[kColumns] = {"socket()",  "bind()", "listen()",      "accept()",
                                          "connect()", "recv()", "send()",        "closesocket()",
                                          "ioctlsocket()", "select()"};

void TraceFailure(SockCall call, int code, int result) {
  if (!NetTracing(NET_TRACE_SOCKET_FAILURE)) return;
  ZrDebugEvent event(NET_TRACE_SOCKET_FAILURE);
  event << SockCallName(call) << code << " -> " << result << endl;
  NetSend(event);
}

}  // namespace

int WsaNumber(int errnoValue) {
  for (const ErrnoName& name : kErrnoNames)
    if (name.errnoValue == errnoValue) return name.wsa;
  return 0;
}

const char* SockCallName(SockCall call) { return kCallNames[static_cast<int>(call)]; }

int MapSocketError(SockCall call, int errnoValue) {
  const int wsa = WsaNumber(errnoValue);
  const int code = wsa != 0 ? wsa : errnoValue;
  int result = L;
  for (const Row& row : kRows)
    if (row.wsa == wsa) result = row.cells[static_cast<int>(call)];
  if (result == L) {
    ZrSystemLog()->Log(4, "COMM: unhandled error 0x%x (%d) during %s", static_cast<unsigned>(code), code,
                       SockCallName(call));
    Socket::message("unknown error");
    result = NET_UNEXPECTED;
  }
  TraceFailure(call, code, result);
  return result;
}
