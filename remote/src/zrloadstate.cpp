// The load-time state of zr95remote. The objects below are made in the
// order they are defined when the library is loaded and destroyed in the
// reverse order when it is unloaded: the text "ODMG30", the texts
// "servers", "debug" and "verboseMode", then the nine registration nodes,
// each linked in at the head of the kernel's list of shell operations.
// (The field description of the native-authentication blob is a constant
// table of zrauth.cpp, complete before any code of the library runs; the
// authentication layer loads no library, so unloading frees nothing.)
#include "zrloadstate.h"

#include <atomic>

#include "zrerror.h"

extern "C" int ___ZrCommContext(int flag);

namespace {

const int kNotServed = -2999;
const int kUnknownCode = -2031;

const ZrString odmgAliasKind("ODMG30");
const ZrString serversText("servers");
const ZrString debugText("debug");
const ZrString verboseModeText("verboseMode");

// The installed callbacks, by index of the code. Constant-initialised, so
// that another library's load-time code may install callbacks whatever
// the order in which load-time objects are made.
std::atomic<ZrShellOperationCallback> installed[ZR_REMOTE_SHELL_OPERATION_COUNT] = {};

int IndexOf(unsigned long code) {
  for (int i = 0; i < ZR_REMOTE_SHELL_OPERATION_COUNT; ++i)
    if (ZrRemoteShellOperationCodes[i] == code) return i;
  return -1;
}

template <int Index>
int Forward(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
            ZrJobAdapter& reply, ZrShellOperation** slot) {
  const ZrShellOperationCallback callback = installed[Index].load();
  if (callback == nullptr) return kNotServed;
  return callback(code, server, database, request, reply, slot);
}

}  // namespace

const unsigned long ZrRemoteShellOperationCodes[ZR_REMOTE_SHELL_OPERATION_COUNT] = {
    0x88000002, 0x82000002, 0x8000002F, 0x80000030, 0x80000031, 0x88000032, 0x80000033, 0x80000038, 0x80000039};

namespace {

ZrShellOperationReg node0(0x88000002, &Forward<0>);
ZrShellOperationReg node1(0x82000002, &Forward<1>);
ZrShellOperationReg node2(0x8000002F, &Forward<2>);
ZrShellOperationReg node3(0x80000030, &Forward<3>);
ZrShellOperationReg node4(0x80000031, &Forward<4>);
ZrShellOperationReg node5(0x88000032, &Forward<5>);
ZrShellOperationReg node6(0x80000033, &Forward<6>);
ZrShellOperationReg node7(0x80000038, &Forward<7>);
ZrShellOperationReg node8(0x80000039, &Forward<8>);

}  // namespace

const ZrString& ZrOdmgAliasKind() { return odmgAliasKind; }
const ZrString& ZrServersText() { return serversText; }
const ZrString& ZrDebugText() { return debugText; }
const ZrString& ZrVerboseModeText() { return verboseModeText; }

int ZrSetRemoteShellOperation(unsigned long code, ZrShellOperationCallback callback) {
  const int index = IndexOf(code);
  if (index < 0) return kUnknownCode;
  installed[index].store(callback);
  return 0;
}

ZrShellOperationCallback ZrGetRemoteShellOperation(unsigned long code) {
  const int index = IndexOf(code);
  return index < 0 ? nullptr : installed[index].load();
}

extern "C" int ZrInitFunc(int flag) {
  ___ZrCommContext(flag);
  return 0;
}
