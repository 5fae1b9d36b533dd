// The implementation record of a base: its callback hub (which every hub of
// the base's transaction resources falls back to), followed by the
// reconnect context, the encryption and recoding descriptions, the
// secure-communication flags, the parameters of a running open, the
// qualified physical server, the identifier-server session, the base
// parameters and the base's entry in the root's list. Also the scope guard
// that makes a transaction current for the length of a long operation.
#ifndef ZRBASEIMPL_H
#define ZRBASEIMPL_H

#include <cstdint>

#include "zrexcmgr.h"
#include "zrstring.h"

class ZrBaseListEntry;
class ZrBaseReConnectContext;
class ZrEncryptionDesc;
class ZrIdServerSessionInterface;
class ZrParameterSet;
class ZrRoot;
class ZrTransaction;

// Bits of the record's flags.
const uint32_t ZR_BASEIMPL_SECURE_ON_CONNECT = 0x1;   // start secure communication when connecting
const uint32_t ZR_BASEIMPL_END_SECURE_AFTER_OPEN = 0x2;  // end it once the database is open
// The open leaves the raise of the modification stamp to the maintenance run
// it serves, which raises it once its own recovery file covers the files.
const uint32_t ZR_BASEIMPL_RUN_RAISES_STAMP = 0x4;

class ZrBaseImpl : public ZrExcMgr {
 public:
  explicit ZrBaseImpl(ZrBase* base);
  // Deletes the reconnect context, both descriptions and the base
  // parameters; releases the identifier-server session.
  ~ZrBaseImpl() override;

  // Takes ownership; deletes the previous set.
  void SetBaseParams(ZrParameterSet* parameters);
  ZrParameterSet* GetBaseParams() const { return baseParams_; }

  // Bit 0x1 of the recoding description's flags, else of the encryption
  // description's, else 0.
  unsigned short IsEncrypted() const;
  // Sets that bit on the recoding description, else on the encryption
  // description; -2633 without either.
  int MarkForRecoding();
  // Clears it on whichever exists; 0.
  int UnmarkForRecoding();

  ZrEncryptionDesc* GetEncryptionDesc() const { return encryptionDesc_; }
  ZrEncryptionDesc* GetRecodingDesc() const { return recodingDesc_; }
  // Take ownership; null clears (deletes) the description.
  void SetEncryptionDesc(ZrEncryptionDesc* description);
  void SetRecodingDesc(ZrEncryptionDesc* description);
  // The recoding description becomes the encryption description (which
  // goes); nothing without one.
  void PromoteRecodingDesc();

  ZrBaseReConnectContext* GetReconnectContext() const { return reconnectContext_; }
  // The context of reconnect mode; `owned` when the base impl deletes it
  // (one its creator handed in stays the creator's).
  void SetReconnectContext(ZrBaseReConnectContext* context, bool owned = true);
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  const ZrParameterSet* GetOpenParams() const { return openParams_; }
  void SetOpenParams(const ZrParameterSet* parameters) { openParams_ = parameters; }
  ZrString& GetQualifiedPhysicalServer() { return qualifiedPhysicalServer_; }
  ZrIdServerSessionInterface* GetIdServerSession() const { return idServerSession_; }
  // Takes the session over; the previous one is released.
  void SetIdServerSession(ZrIdServerSessionInterface* session);
  ZrBaseListEntry* GetListEntry() const { return listEntry_; }
  void SetListEntry(ZrBaseListEntry* entry) { listEntry_ = entry; }

 private:
  ZrBaseReConnectContext* reconnectContext_ = nullptr;  // owned when ownsReconnectContext_
  bool ownsReconnectContext_ = true;
  ZrEncryptionDesc* encryptionDesc_ = nullptr;          // owned
  ZrEncryptionDesc* recodingDesc_ = nullptr;            // owned
  uint32_t flags_ = 0;
  const ZrParameterSet* openParams_ = nullptr;          // not owned
  ZrString qualifiedPhysicalServer_;
  ZrIdServerSessionInterface* idServerSession_ = nullptr;  // released with argument 0
  ZrParameterSet* baseParams_ = nullptr;                // owned
  ZrBaseListEntry* listEntry_ = nullptr;
};

// Makes a transaction (or none) the calling thread's current one and
// restores the previous one on leaving. Nothing changes while the process
// has no transaction behaviour or before the runtime starts.
class ZrCurrentTransactionScope {
 public:
  explicit ZrCurrentTransactionScope(const ZrTransaction* transaction = nullptr);
  ~ZrCurrentTransactionScope();

  // A transaction being destroyed: no scope of the calling thread puts it
  // back as the current one when it ends.
  static void Forget(const ZrTransaction* transaction);

 private:
  ZrCurrentTransactionScope(const ZrCurrentTransactionScope&) = delete;
  ZrCurrentTransactionScope& operator=(const ZrCurrentTransactionScope&) = delete;

  ZrRoot* root_;
  ZrTransaction* previous_ = nullptr;
  // The thread's scopes nest; each knows the one it is inside of.
  ZrCurrentTransactionScope* outer_;
  static thread_local ZrCurrentTransactionScope* innermost_;
};

#endif
