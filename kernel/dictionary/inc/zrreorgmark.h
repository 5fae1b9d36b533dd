// The process-wide marker of a running database reorganisation: the bucket
// it is working on, null outside a reorganisation. Collecting the references
// of stored objects refreshes them against that bucket while it is set.
#ifndef ZRREORGMARK_H
#define ZRREORGMARK_H

class ZrBucket;

ZrBucket* ZrGetReorganisationBucket();
// Set by the reorganisation when it starts on a bucket, null when it ends.
void ZrSetReorganisationBucket(ZrBucket* bucket);

#endif
