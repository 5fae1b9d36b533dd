// The handle kinds of the administration natives: the primary's
// administration and its replicas, database records, the monitor with its
// iterators, events and index descriptions, and the server administration
// client with its process lists and items. Lists of processes are shared
// by the monitor and the server administration.
#ifndef JBIND_ADMINHANDLES_H
#define JBIND_ADMINHANDLES_H

#include "zrjbind.h"

namespace zrjbind {

const HandleKind kPrimaryAdmin = static_cast<HandleKind>(0x60);
const HandleKind kReplicaInfo = static_cast<HandleKind>(0x61);      // the primary's
const HandleKind kDatabaseInfo = static_cast<HandleKind>(0x62);     // the issuer's
const HandleKind kMonitor = static_cast<HandleKind>(0x63);
const HandleKind kEventIterator = static_cast<HandleKind>(0x64);
const HandleKind kEvent = static_cast<HandleKind>(0x65);            // the iterator's
const HandleKind kIndexIterator = static_cast<HandleKind>(0x66);
const HandleKind kIndexInfo = static_cast<HandleKind>(0x67);        // the iterator's
const HandleKind kProcessList = static_cast<HandleKind>(0x68);
const HandleKind kProcessItem = static_cast<HandleKind>(0x69);      // Java's, from _listProcess
const HandleKind kProcessListItem = static_cast<HandleKind>(0x6A);  // the list's
const HandleKind kServerAdmin = static_cast<HandleKind>(0x6B);

}  // namespace zrjbind

#endif
