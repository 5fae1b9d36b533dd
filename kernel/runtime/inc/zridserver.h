// Identifier servers: a dictionary may take its class identifiers from a
// schema registry reached through the module idserver. The kernel fixes the
// two interfaces, the factory that loads the module, and the built-in
// session that serves a dictionary without a registry from the counters its
// administration object keeps.
#ifndef ZRIDSERVER_H
#define ZRIDSERVER_H

#include <cstdint>

#include "zrdate.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrClassDict;
class ZrDictVersInfo;
class ZrParameterSet;

// Eleven virtual operations: the destructor, then ten.
class ZrIdServerSessionInterface {
 public:
  ZrIdServerSessionInterface();
  virtual ~ZrIdServerSessionInterface();
  // Frees the given session, or with none this one, inside its module.
  virtual int Release(ZrIdServerSessionInterface* session) = 0;
  virtual int Test() = 0;
  virtual int SetCounters(uint32_t c1, uint32_t c2, uint32_t c3) = 0;
  // A class identifier for a new class (number 0 asked: a fresh number).
  virtual int NewClassId(ZrClassId& classId) = 0;
  // The same class number with the next free version.
  virtual int NextClassId(const ZrClassId& current, ZrClassId& next) = 0;
  virtual int GetTimeStamp(ZrDateTime& time) = 0;
  virtual int GetCounters(uint32_t kind, uint32_t& c1, uint32_t& c2, uint32_t& c3) = 0;
  virtual int Operation9() = 0;
  virtual int Operation10() = 0;
  virtual int Operation11() = 0;
};

// Nine virtual operations: the destructor, then eight. A dictionary
// registers itself, each class (the newest version's id) and each revision
// of its history, then commits the registration or aborts it. The id is
// the dictionary's registry id: empty on the first registration, the
// registry's answer afterwards. The last two are the module's.
class ZrIdServerAdminInterface {
 public:
  ZrIdServerAdminInterface();
  virtual ~ZrIdServerAdminInterface();
  virtual int Release(ZrIdServerAdminInterface* admin) = 0;
  virtual int RegisterDictionary(const ZrString& name, const ZrDictVersInfo& info, unsigned short version1,
                                 unsigned short version2, unsigned short version3, ZrString& id) = 0;
  virtual int RegisterClass(const ZrString& name, const ZrClassId& id) = 0;
  virtual int RegisterRevision(const ZrDateTime& time, unsigned short revision, uint32_t reserved1,
                               uint32_t reserved2, unsigned short flags, unsigned short previous) = 0;
  virtual int Commit() = 0;
  virtual int Abort() = 0;
  virtual int Operation8() = 0;
  virtual int Operation9() = 0;
};

// Bits of a counter kind: C2 counts for 0x04, 0x10 and 0x20, C3 for 0x02,
// 0x10 and 0x20.
const uint32_t ZR_IDKIND_C2 = 0x04 | 0x10 | 0x20;
const uint32_t ZR_IDKIND_C3 = 0x02 | 0x10 | 0x20;

class ZrLocalIdServerSession : public ZrIdServerSessionInterface {
 public:
  explicit ZrLocalIdServerSession(ZrClassDict* dictionary);
  ~ZrLocalIdServerSession() override;

  int Release(ZrIdServerSessionInterface* session) override;
  int Test() override;
  int SetCounters(uint32_t c1, uint32_t c2, uint32_t c3) override;
  int NewClassId(ZrClassId& classId) override;
  int NextClassId(const ZrClassId& current, ZrClassId& next) override;
  int GetTimeStamp(ZrDateTime& time) override;
  int GetCounters(uint32_t kind, uint32_t& c1, uint32_t& c2, uint32_t& c3) override;
  int Operation9() override;
  int Operation10() override;
  int Operation11() override;

  unsigned short IsLoaded() const { return loaded_; }
  unsigned short IsUsed() const { return used_; }

 private:
  // Loads the counters from the dictionary's administration object once,
  // and at the first use in the session counts C1 up and takes the time.
  int Use();

  ZrClassDict* dictionary_;
  unsigned short loaded_ = 0;
  unsigned short used_ = 0;
  uint32_t c1_ = 0;
  uint32_t c2_ = 0;
  uint32_t c3_ = 0;
  ZrDateTime timeStamp_;
};

class ZrIdServerFactory {
 public:
  // With local set, or for a dictionary with neither registry address nor
  // identifier, the built-in session; -7016 / -7015 when only one of them
  // is there; else the module's session.
  static ZrIdServerSessionInterface* CreateIdServerSession(ZrClassDict* dictionary, unsigned short local,
                                                           const ZrParameterSet* parameters, int& err);
  // The module's administration object for an address of the scheme
  // "zrsr" or without scheme; -2999 for any other scheme.
  static ZrIdServerAdminInterface* CreateIdServerAdmin(const ZrString& address, const ZrParameterSet* parameters,
                                                       ZrString& name, int& err);
};

// The entries of the module idserver.
using ZrIdServerSessionFactoryEntry = ZrIdServerSessionInterface* (*)(const ZrString& address,
                                                                       const ZrParameterSet* parameters, int& err);
using ZrIdServerAdminFactoryEntry = ZrIdServerAdminInterface* (*)(const ZrString& address,
                                                                   const ZrParameterSet* parameters,
                                                                   ZrString& name, int& err);

#endif
