// Internal clients of the server: processes in the server's process table
// without a connection, which hold a database open through the table of
// opened databases for server work that no client drives. An external
// backup client keeps its database in external-backup mode from Begin to
// End; while that runs its process cannot be terminated, so the server
// refuses to shut down.
#ifndef ZRINTERNALCLIENT_H
#define ZRINTERNALCLIENT_H

#include <cstdint>

#include "zrclient.h"
#include "zrserver.h"
#include "zrstring.h"

class ZrDBMgr;
class ZrEncryptionDesc;
class ZrMainServer;

// Process type of an external backup client.
const int32_t ZR_PROCESS_EXTERNAL_BACKUP = 3;
// Process type of an online-versioning client.
const int32_t ZR_PROCESS_ONLINE_VERSIONING = 4;

class ZrInternalClient : public ZrProcess {
 public:
  // Counts one thread, so that the server sees the process busy.
  ZrInternalClient(ZrServer* server, ZrDBMgr* table, uint32_t pid, int32_t type);
  // Closes its opening under the table lock.
  ~ZrInternalClient() override;

  // No key: "InternalClient"; any key: "<N/A>".
  const char* GetProcessInfo(const char* key) override;
  void* GetClientDBEntry() override { return entry_; }
  // 1 when its open base is the database of that name: the name equals the
  // base's database name, or both map to the same physical name (compared
  // exactly: names differing in case are different files here).
  virtual int UsesDatabase(const ZrString& name);

  // Opens through the table and keeps the record and the mode.
  int OpenDB(int16_t id, const ZrString& name, uint16_t mode, const ZrEncryptionDesc* encryption,
             uint16_t openFlags);
  // -2031 unless `id` is that of its record.
  int CloseDB(int16_t id);
  ZrBase* GetBase() const { return entry_ != nullptr ? entry_->base : nullptr; }

 protected:
  ZrDBMgr* table_;
  ZrClientDBEntry* entry_ = nullptr;
  uint16_t mode_ = 0;
};

class ZrExternalBackupClient : public ZrInternalClient {
 public:
  ZrExternalBackupClient(ZrServer* server, ZrDBMgr* table, uint32_t pid);
  // Ends a running external backup first (its result is ignored).
  ~ZrExternalBackupClient() override;

  // No key: "ExternalBackup"; "baseName"; "terminatable" (no text while
  // its backup runs); "endBackup"; any other key "<N/A>".
  const char* GetProcessInfo(const char* key) override;

  // Opens the database read-write and starts its external backup, which
  // fills the two texts.
  int Begin(ZrBase* base, const ZrString& name, ZrString& directory, ZrString& file);
  // -2066 without an open base; else ends the backup and, on success,
  // closes the database.
  int End();
  bool BackupRunning();

 private:
  char text_[300] = "";
};

#endif
