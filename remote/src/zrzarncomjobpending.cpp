// The codec's members over kernel types that this build does not have yet:
// file information and database events. Each answers "not yet implemented"
// until its type joins the kernel.
#include "zrcommerrcodes.h"
#include "zrzarncomjob.h"

int ZrZarnComJob::GetDataFI(ZrFileInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataFI(ZrFileInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataDBEvent(ZrDatabaseEventList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataDBEvent(ZrDatabaseEvent&) { return ZR_COMM_NOT_IMPLEMENTED; }
