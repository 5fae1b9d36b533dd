// The seal verification of a batch of objects: each entry names an object
// and the seal it must carry; the executing side reads the objects under
// the given locks and reports one code per entry.
#ifndef ZRSEALOP_H
#define ZRSEALOP_H

#include <cstdint>

#include "zrsealvfy.h"
#include "zrshoper.h"
#include "zrvarray.h"
#include "zrwatch.h"

// A list of 32-bit codes.
class ZrIntList : public ZrLList {
 public:
  ZrIntList() : ZrLList(sizeof(int32_t)) {}
  int Append(int32_t code) { return Insert(GetCount(), &code); }
  int32_t At(uint32_t index) {
    const void* element = Element(index);
    return element != nullptr ? *static_cast<const int32_t*>(element) : 0;
  }
};

class ZrShellVerifySealOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x40000047;
  // The objects stay the caller's.
  ZrShellVerifySealOperation(ZrSealVerifyDataList* list, const ZrLockSpec* writeLock, const ZrLockSpec* readLock,
                             ZrIntList* results)
      : list_(list), writeLock_(writeLock), readLock_(readLock), results_(results) {}
  // Clears the pointers, frees nothing.
  ~ZrShellVerifySealOperation() override;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "VerifySeal"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  ZrSealVerifyDataList* list_;
  const ZrLockSpec* writeLock_;
  const ZrLockSpec* readLock_;
  ZrIntList* results_;
};

#endif
