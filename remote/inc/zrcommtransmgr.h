// The client's transactions on a remote database. ZrCommTransMgr is the
// storage transaction manager that the connection makes for a remote
// database's transaction resource: while a transaction runs it holds the
// object buffers to store, the references to delete and the read-consistent
// objects, and at the outermost commit sends them in one Transmit
// Collection. Beside it, the transaction control requests of the client
// connection (register, begin, commit, abort, deregister), and the table of
// the client transaction handles that the connection sends for its
// transactions.
#ifndef ZRCOMMTRANSMGR_H
#define ZRCOMMTRANSMGR_H

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "transact.h"
#include "zradminrequests.h"
#include "zrint64.h"
#include "zrbuflst.h"
#include "zrlists.h"

class ZrAdmin;
class ZrClientServerComm;
class ZrPersClassBuffer;
class ZrTransaction;
class ZrTransactionResource;
class ZrZarnComJob;

// Operation codes and the versions at which their bodies change.
namespace zrtrans {
constexpr uint16_t kBegin = 0x1010;       // "Begin Transaction"
constexpr uint16_t kCommit = 0x1011;      // "Commit Transaction"
constexpr uint16_t kAbort = 0x1012;       // "Abort Transaction"
constexpr uint16_t kRegister = 0x1013;    // "Register Transaction"
constexpr uint16_t kDeregister = 0x1014;  // "Deregister Transaction"
constexpr uint16_t kCStore = 0x3082;      // "CStore"
constexpr uint16_t kTransmit = 0x3084;    // "Transmit Collection"

constexpr uint16_t kTransactionFlags = 0x605;  // Register: the transaction's flag word
constexpr uint16_t kModel = 0x607;             // Register: the model's flags and modes
constexpr uint16_t kLastChange = 0x900;        // the last-change stamp in replies
constexpr uint16_t kReadConsistent = 0x950;    // read-consistent sets; error details
constexpr uint16_t kStamps = 0x953;            // Register: the start and time stamps
constexpr uint16_t kTransmitCollection = 71;   // the oldest server that takes Transmit Collection

constexpr uint16_t kConnectionKind = 0xAA10;
constexpr uint32_t kConnectionRecord = 1;
}  // namespace zrtrans

class ZrCommTransMgr : public TransactionManager {
 public:
  explicit ZrCommTransMgr(ZrClientServerComm* comm);
  // Aborts the outermost level and forgets the read-consistent set.
  ~ZrCommTransMgr() override;

  // At level 0 starts collecting on the collect list of the context's
  // resource (the session's current one without a context); the new level.
  int Begin(ZrTransactionContext* context, int nested, int user) override;
  // -1 at level 0; an inner level answers the level left. The outermost
  // sends Transmit Collection, ends collecting and answers the request's
  // result.
  int Commit(ZrTransactionContext* context, int nested, int user) override;
  // The outermost level drops what was collected and ends collecting; an
  // inner level drops what was held since it began.
  void Abort(ZrTransactionContext* context, int nested, int user) override;
  uint32_t MemoryInUse(unsigned short which, int reserved) override;

  // Holds the buffer. At level 1 (and without a delete list) the held
  // buffers go at once as CStore through the administration object; the
  // reference that the server returns must be the given one (-2503
  // otherwise) and is copied back into it.
  int AddBuffer(ZrPersClassBuffer& buffer, ZrAdmin* admin, ZrRef& ref);
  // Takes over the first `count` references and depth modes of the list:
  // -2998 when buffers are held already.
  int AddDeleteList(ZrRefList& list, uint32_t count);
  // The set travels with the commit (not owned); 0.
  int SetReadConsistentObjects(const ZrUniqueRefs* set);

  int GetLevel() const { return transactionLevel_; }
  uint32_t HeldStores() const { return buffers_.GetCount(); }
  uint32_t HeldDeletes() const { return deletes_.GetCount(); }
  const ZrUniqueRefs* GetReadConsistentObjects() const { return readConsistent_; }

  // Flag bits.
  static constexpr uint32_t kBuffersAdded = 0x1;
  static constexpr uint32_t kDeleteListTaken = 0x2;
  uint32_t GetFlags() const { return flags_; }

 private:
  ZrTransactionResource* ResourceOf(ZrTransactionContext* context) const;
  // Transmit Collection of what is held, through the resource's base.
  int Transmit(ZrTransactionResource* resource);
  // CStore of the held buffers.
  int SendHeldStores(ZrAdmin* admin, ZrRef& ref);
  void EndCollect(ZrTransactionResource* resource);
  void Discard(ZrTransactionResource* resource);

  // What was held when an inner level began: its abort gives back the
  // buffers and deletes added since, and the flags as they were.
  struct LevelMark {
    uint32_t buffers;
    uint32_t deletes;
    uint32_t flags;
  };
  void DropSince(const LevelMark& mark, ZrTransactionResource* resource);

  ZrClientServerComm* comm_;          // not owned
  ZrTransactionResource* resource_ = nullptr;  // the resource of the outermost level
  ZrPCBufCollection buffers_{4};
  ZrRefList deletes_;
  const ZrUniqueRefs* readConsistent_ = nullptr;  // not owned
  uint32_t flags_ = 0;
  std::vector<LevelMark> marks_;  // one per open level above the first
};

// The numbers that a connection sends for its transactions: non-zero, the
// same for a transaction while it is registered, never a pointer.
class ZrClientTransactionHandles {
 public:
  // The transaction's handle, issued on first use.
  uint32_t HandleOf(const ZrTransaction* transaction);
  // The transaction whose handle it is, null for one not issued.
  const ZrTransaction* Find(uint32_t handle) const;
  void Forget(const ZrTransaction* transaction);

 private:
  mutable std::mutex lock_;
  std::unordered_map<const ZrTransaction*, uint32_t> handles_;
  uint32_t next_ = 0;
};

// The last-change stamp of a reply from a server of version v (from
// 0x900) into the administration object's stamp data.
void ZrKeepLastChange(ZrAdmin* admin, uint16_t v, const ZrLastChange& stamp);

// 0x1013 Register Transaction reply from a server of version v: the
// server's transaction number; from 0x900 the last-change stamp; from 0x953
// with a model the start and time stamps its flags ask for (-1 when one
// cannot be read).
struct ZrRegisterReply {
  uint32_t number = 0;
  bool numberRead = false;
  ZrLastChange stamp;
  bool stampRead = false;
  ZrInt64 start{-1};
  ZrInt64 time{-1};
  bool stampsAsked = false;
};
int ZrGetRegisterReply(ZrZarnComJob* codec, uint16_t v, uint32_t modelFlags, bool model, ZrRegisterReply& reply);

// The transaction control requests of a client connection for the
// transaction's resource of the connection's base (service 0xAA10, record 1).
// Begin, Commit, Abort and Deregister name the resource's server transaction
// in their header, whichever transaction is current; without a resource
// they go for the session's current one.
int ZrSendRegisterTransaction(ZrClientServerComm* comm, const ZrTransaction* transaction,
                              ZrTransactionResource* resource, uint32_t handle);
int ZrSendBeginTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource, int* code = nullptr);
int ZrSendCommitTransaction(ZrClientServerComm* comm, ZrTransactionResource* resource);
int ZrSendAbortTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource);
int ZrSendDeregisterTransaction(ZrClientServerComm* comm, const ZrTransactionResource* resource);

#endif
