// The seal verification operation: its tables, the reader lock of the
// issuing process, execution on the database shell and its registration.
#include "zrsealop.h"

#include <memory>
#include <new>

#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrshcollop.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrtypemgr.h"

namespace {

using Op = ZrShellVerifySealOperation;

// The element kind sits beside the list bit, and the pointer bit says that the operation holds the
// list by address. The job adapter removes these bits step by step.
const ZrStreamDesc kList = ZR_STREAM_DESC(Op, list_, zrstream::kList | zrstream::kSealVerifyData | zrstream::kPointer,
                                          "list");
const ZrStreamDesc kWriteLock = ZR_STREAM_DESC(Op, writeLock_, zrstream::kLockSpec | zrstream::kPointer, "writeLock");
const ZrStreamDesc kReadLock = ZR_STREAM_DESC(Op, readLock_, zrstream::kLockSpec | zrstream::kPointer, "ReadLock");
const ZrStreamDesc kResults = ZR_STREAM_DESC(Op, results_, zrstream::kList | kZrTypeInt | zrstream::kPointer,
                                             "results");
const ZrStreamDesc* const kArgumentTable[] = {&kList, &kWriteLock, &kReadLock, nullptr};
// Only the result numbers travel back; the list and the two locks go one way.
const ZrStreamDesc* const kResultTable[] = {&kResults, nullptr};

// Holds the arguments of an operation that is served from a request; the operation itself only
// points to them.
struct Owned {
  ZrSealVerifyDataList list;
  ZrLockSpec writeLock;
  ZrLockSpec readLock;
  ZrIntList results;
};

int VerifySealCallback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
                       ZrJobAdapter& reply, ZrShellOperation** slot) {
  // Two uses share this callback. A caller with an empty slot wants just an operation object and
  // gets one with null arguments, so it must supply them before Execute, which refuses a null list
  // or null results. Every other call goes on to Serve.
  if (slot != nullptr && *slot == nullptr) {
    // The factory makes the operation without argument objects.
    *slot = new (std::nothrow) Op(nullptr, nullptr, nullptr, nullptr);
    return 0;
  }
  return zrserve::Serve<Op>(
      server, database, request, reply, slot, [] { return std::unique_ptr<Owned>(new (std::nothrow) Owned); },
      [](Owned& owned) {
        return std::make_tuple(&owned.list, static_cast<const ZrLockSpec*>(&owned.writeLock),
                               static_cast<const ZrLockSpec*>(&owned.readLock), &owned.results);
      });
}

ZrShellOperationReg verifySeal(Op::kCode, VerifySealCallback);

}  // namespace

// Only forgets the pointers. The argument objects belong to whoever made them and are not deleted
// here.
ZrShellVerifySealOperation::~ZrShellVerifySealOperation() {
  list_ = nullptr;
  writeLock_ = nullptr;
  readLock_ = nullptr;
  results_ = nullptr;
}

ZrShellOperation* ZrShellVerifySealOperation::Clone(unsigned short version) {
  // The copy points to the same list, locks and results, so both operations would write to one
  // result list.
  return version == 0 ? new (std::nothrow) Op(list_, writeLock_, readLock_, results_) : nullptr;
}

int ZrShellVerifySealOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                            const ZrStreamDesc* const*& arguments) {
  results = kResultTable;
  arguments = kArgumentTable;
  return 0;
}

int ZrShellVerifySealOperation::PreCall(ZrDatabaseShell* shell) {
  // The reader lock is held across the whole call and given back in PostCall, which must pass the
  // same mask and name. Nothing after this line can fail, so PostCall has no partial state to
  // consider.
  shell->Synchronize(zrsync::kReader, ZrBegin, OpName());
  return 0;
}

int ZrShellVerifySealOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  // The list and the results are required. The two locks are passed on as they are, null included.
  if (database == nullptr || list_ == nullptr || results_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->VerifySeal(list_, writeLock_, readLock_, results_);
}

// Gives back the reader lock on success and failure alike, then returns the result of the
// execution unchanged.
int ZrShellVerifySealOperation::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kReader, ZrEnd, OpName());
  return result_;
}
