// The socket layer's error table: an errno becomes the Windows Sockets
// number of the same name, and that number gives the result of the failed
// call by the call's column. Numbers without a cell are logged.
#ifndef SOCKERRORS_H
#define SOCKERRORS_H

// The calls that are columns of the table.
enum class SockCall : int {
  kSocket, kBind, kListen, kAccept, kConnect, kRecv, kSend, kCloseSocket, kIoctlSocket, kSelect,
  kCount
};

// Windows Sockets numbers that the socket layer tests itself.
const int WSA_EINTR = 10004;
const int WSA_EWOULDBLOCK = 10035;
const int WSA_EINPROGRESS = 10036;
const int WSA_ENOTSOCK = 10038;
const int WSA_ETIMEDOUT = 10060;

// The answer of the table for a call whose error is to follow the
// would-block rules of Read and Write.
const int SOCK_RULES = 1;

// The Windows Sockets number of an errno, 0 when none has the same name.
int WsaNumber(int errnoValue);
// The call's name as the system log shows it ("recv()").
const char* SockCallName(SockCall call);
// The result of `call` failed with `errnoValue`: the table's cell, or, for
// a number the column does not list, -2524 with the system-log event 4 and
// the trace "unknown error". SOCK_RULES for the would-block cells of recv()
// and send(). The failure is traced under debug bit 1.
int MapSocketError(SockCall call, int errnoValue);

#endif
