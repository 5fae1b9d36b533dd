// The process table of open file logs (event logs, backup and replication
// logs), owned by the process root. The logs themselves join this table
// with the event-log layer; until then it holds none.
#ifndef ZRFILELOG_H
#define ZRFILELOG_H

class ZrFileLogMgr {
 public:
  ZrFileLogMgr();
  virtual ~ZrFileLogMgr();

 private:
  ZrFileLogMgr(const ZrFileLogMgr&) = delete;
  ZrFileLogMgr& operator=(const ZrFileLogMgr&) = delete;
};

#endif
