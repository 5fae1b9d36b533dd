// The codec's members over file information, in the form of the partner's
// version (the shared bodies of the administration requests), and over
// database events, which this build does not have yet: they answer "not
// yet implemented" until their type joins the kernel.
#include "zradminrequests.h"
#include "zrcommerrcodes.h"
#include "zrzarncomjob.h"

int ZrZarnComJob::GetDataFI(ZrFileInfo& info) { return ZrGetFileInfo(this, PeerVersion(), info); }
int ZrZarnComJob::PutDataFI(ZrFileInfo& info) { return ZrPutFileInfo(this, PeerVersion(), info); }
int ZrZarnComJob::GetDataDBEvent(ZrDatabaseEventList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataDBEvent(ZrDatabaseEvent&) { return ZR_COMM_NOT_IMPLEMENTED; }
