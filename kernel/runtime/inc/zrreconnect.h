// The reconnect of a remote base to its server, or to a backup server
// after a failure: the saved state of the base (ZrBaseReConnectContext),
// kept by the base's implementation record while the base is in reconnect
// mode, and the comparison of the saved administration stamps with those
// of the target server's database.
#ifndef ZRRECONNECT_H
#define ZRRECONNECT_H

#include <cstdint>

#include "zradmin.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrBase;
class ZrClassDict;

// Codes of a reconnect.
#define ERR_ZR_RECONNECT_DICT_VERSION (-2688)   // dictionary reconnect: the dictionary version is higher
#define ERR_ZR_RECONNECT_BASE_VERSION (-2683)   // base reconnect: the dictionary version is higher
#define ERR_ZR_RECONNECT_DICT_CREATION (-2689)  // dictionary reconnect: the creation stamp is newer
#define ERR_ZR_RECONNECT_BASE_CREATION (-2687)  // base reconnect: the database creation stamp is newer
#define ERR_ZR_RECONNECT_SURROGATE (-2684)      // base reconnect: the disk surrogate is higher
#define ERR_ZR_RECONNECT_MODIFIED (-2685)       // base reconnect: the open modification stamp is newer
#define ERR_ZR_RECONNECT_TRANSACTION (-2686)    // base reconnect: the transaction id is higher
#define ERR_ZR_RECONNECT_REPLAY (-2680)         // registering client objects on the backup server failed
#define ZR_RECONNECT_NOT_UP_TO_DATE 2681        // the database for failover is not up-to-date
#define ERR_ZR_NO_ROOT (-2063)                  // the process root is missing
#define ERR_ZR_MASTER_DICT_CALL (-2800)         // an invalid method invocation for class ZrMasterDict

class ZrBaseReConnectContext {
 public:
  // Mode: 0 not reconnecting, 1 reconnecting, 3 reconnecting after a
  // failover.
  static constexpr unsigned short kIdle = 0;
  static constexpr unsigned short kReconnecting = 1;
  static constexpr unsigned short kFailover = 3;

  // An empty context with fresh stamp data.
  explicit ZrBaseReConnectContext(ZrBase* base);
  ZrBaseReConnectContext(const ZrBaseReConnectContext&) = delete;
  ZrBaseReConnectContext& operator=(const ZrBaseReConnectContext&) = delete;
  // Releases the dictionary's link; in reconnect mode it also disconnects
  // the base.
  virtual ~ZrBaseReConnectContext();

  // Saves the dictionary (one more link in the root), the admin's highest
  // surrogate and its stamp data.
  void Prepare(ZrClassDict* dictionary, ZrAdmin* admin);

  ZrBase* base;
  ZrClassDict* dictionary = nullptr;
  unsigned short mode = kIdle;
  ZrString server;
  ZrAdminStampData savedStamps;
  ZrObjId savedSurrogate;
};

// The saved stamps of the old server against the target's: 0, a negative
// code of the verification table or the warning 2681. `dictionary` when
// the base being reconnected is the dictionary itself.
int ZrCompareReconnectStamps(const ZrAdminStampData& saved, const ZrObjId& savedSurrogate,
                             const ZrAdminStampData& target, const ZrObjId& targetSurrogate, bool dictionary);

#endif
