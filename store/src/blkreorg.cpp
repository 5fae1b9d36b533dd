// The size repair that every BlkOpen runs. Until the maintenance runs of the
// block store exist it repairs nothing and answers 0.
#include "blk.h"

int BlkReorg(blkh_t*, ZrIOCallback*, ZrTransactionContext*) { return 0; }
