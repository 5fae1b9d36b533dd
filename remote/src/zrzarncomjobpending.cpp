// The codec's members over kernel types that this build does not have yet:
// file information, object states and database events. Each answers "not yet implemented" until its type joins the
// kernel.
#include "zrcommerrcodes.h"
#include "zrzarncomjob.h"

int ZrZarnComJob::GetDataFI(ZrFileInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataFI(ZrFileInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateObjectInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateWatchList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateLockList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateWatchEntry&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateLockEntry&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjStateMaxLock&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataOStat(ZrObjectState&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateObjectInfo&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateWatchList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateLockList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateWatchEntry&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateLockEntry&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjStateMaxLock&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataOStat(ZrObjectState&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::GetDataDBEvent(ZrDatabaseEventList&) { return ZR_COMM_NOT_IMPLEMENTED; }
int ZrZarnComJob::PutDataDBEvent(ZrDatabaseEvent&) { return ZR_COMM_NOT_IMPLEMENTED; }
