// The type manager a query works with: its base's, else the process
// default, else one of the query engine's own of the current table, so
// that queries written before the runtime starts still store their values.
#ifndef ZRQUERYTYPES_H
#define ZRQUERYTYPES_H

class ZrBase;
class ZrTypeMgr;

ZrTypeMgr* ZrQueryTypeMgr(ZrBase* base);

#endif
