// A database session (ZrBase) as far as the kernel runtime reaches it so
// far: the process root, the session's administration object, its
// communication mode and its thread manager. The session itself
// (connection, open and close, transactions) joins this class later.
#ifndef ZRBASE_H
#define ZRBASE_H

#include <cstdint>

class ZrAdmin;
class ZrRoot;
class ZrThreadMgr;

// How a session reaches its database.
enum ZrCommMode : int32_t {
  ZrCommNone = 0,    // not connected
  ZrCommLocal = 1,   // the engine runs in this process
  ZrCommServer = 2,  // the server side of a client's session
  ZrCommRemote = 3   // through a server
};

class ZrBase {
 public:
  // The process root; null before the runtime starts.
  static ZrRoot* ZARN;

  virtual ~ZrBase();

  ZrAdmin* GetAdmin() const { return admin_; }
  ZrCommMode GetCommMode() const { return commMode_; }
  // The session's own lock set; may be null.
  ZrThreadMgr* ThreadMgr() const { return threadMgr_; }

 protected:
  ZrBase() = default;
  ZrBase(const ZrBase&) = delete;
  ZrBase& operator=(const ZrBase&) = delete;

  ZrAdmin* admin_ = nullptr;            // null unless open
  ZrCommMode commMode_ = ZrCommNone;
  ZrThreadMgr* threadMgr_ = nullptr;
};

#endif
