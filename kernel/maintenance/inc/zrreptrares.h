// The transaction resource of a repair transaction: the base's part of a
// transaction that carries the repair flag. It carries the repair bit
// 0x1000000 in its flag word and holds, for the time of its one level, the
// repair session of the database (the damaged records it listed and the
// changes made to them); its commit writes those changes through the
// session, its abort drops them.
#ifndef ZRREPTRARES_H
#define ZRREPTRARES_H

#include <cstdint>

#include "zrtrares.h"

class MemFile;
class ZrObjectSpace;
class ZrRepairSession;
class ZrRef;

class ZrRepairTransactionResource : public ZrTransactionResource {
 public:
  static constexpr uint32_t kRepairFlag = 0x1000000;

  ZrRepairTransactionResource(ZrBase* base, ZrObjectSpace* space);
  ~ZrRepairTransactionResource() override;

  int Clean() override;
  // -2998 when begun already; a remote base's level is a transaction its
  // connection begins on the server (commit and abort go the same way);
  // else the session of the local database is opened and the level
  // becomes 1.
  int _Begin() override;
  int _Prepare() override { return 1; }
  // The session's commit: its result when negative, else the new level 0.
  // -2998 outside level 1, -2031 without a base.
  int _Commit() override;
  int _Abort() override;
  int _CheckPoint() override { return kIllegalCall; }

  // The repaired image or the deletion of a record the session listed
  // (-4016 for any other record; -4011 outside the level).
  int Store(unsigned long record, const MemFile& image);
  int Delete(unsigned long record);
  // The corrupted-record table of the open level, which the shell's
  // corrupted-record operations fill and read: AddRecord enters the
  // record, kind and object under the key (-4011 outside the level);
  // FindRecord answers them, -4016 and zeros for a key not entered.
  int AddRecord(unsigned long key, unsigned long record, short kind, const ZrRef& nominal);
  int FindRecord(unsigned long key, unsigned long& record, short& kind);

  // The session of the open level; null outside it.
  ZrRepairSession* GetSession() const { return session_; }

 private:
  static constexpr int kIllegalCall = -2998;
  ZrRepairSession* session_ = nullptr;  // owned
};

#endif
