// The framework's own collection operations, lock-watch and unlock-watch
// of a batch: their parameter tables (built when the library is loaded, so
// that no first use races), their execution on the database shell and
// their registrations. Their factories build the operation over an empty
// collection of the database shell's base with default lock and watch requests and
// the error behaviour of bit 28 of the received code.
#include "zrshcollop.h"

#include <new>

#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrrefer.h"
#include "zrshopreg.h"

namespace {

const ZrStreamDesc kRefCol = ZR_STREAM_DESC(ZrShellLockWatchOperation, collection_,
                                            zrstream::kReferenceCollection | zrstream::kPointer, "ref_col");
const ZrStreamDesc kLock = ZR_STREAM_DESC(ZrShellLockWatchOperation, lock_,
                                          zrstream::kLockSpec | zrstream::kPointer, "ls");
const ZrStreamDesc kWatch = ZR_STREAM_DESC(ZrShellLockWatchOperation, watch_,
                                           zrstream::kWatchSpec | zrstream::kPointer, "ws");
const ZrStreamDesc kResCol = ZR_STREAM_DESC(ZrShellLockWatchOperation, collection_,
                                            zrstream::kCollectionResult | zrstream::kPointer, "res_col");
const ZrStreamDesc* const kArguments[] = {&kRefCol, &kLock, &kWatch, nullptr};
const ZrStreamDesc* const kResults[] = {&kResCol, nullptr};

// Owned argument objects of an operation the factory made.
struct Owned {
  _ZrExecutableCollection collection;
  ZrLockSpec lock;
  ZrWatchSpec watch;
  explicit Owned(ZrBase* base) : collection(base, nullptr) {}
};

template <typename Operation>
struct Made : Operation {
  explicit Made(Owned* owned, int behaviour)
      : Operation(&owned->collection, &owned->lock, &owned->watch, behaviour), owned_(owned) {}
  ~Made() override { delete owned_; }
  Owned* owned_;
};

template <typename Operation>
int Callback(unsigned long code, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
             ZrJobAdapter& reply, ZrShellOperation** slot) {
  const int behaviour = (code & zropcode::kStopOnError) != 0 ? 1 : 0;
  ZrBase* base = database != nullptr ? database->GetBase() : nullptr;
  if (slot != nullptr && *slot == nullptr) {
    Owned* owned = new (std::nothrow) Owned(base);
    *slot = owned != nullptr ? new (std::nothrow) Made<Operation>(owned, behaviour) : nullptr;
    if (*slot == nullptr) delete owned;
    return 0;
  }
  if (slot != nullptr) {
    delete *slot;
    *slot = nullptr;
    return 0;
  }
  Owned owned(base);
  Operation operation(&owned.collection, &owned.lock, &owned.watch, behaviour);
  return operation.ExecuteOnServer(server, database, request, reply);
}

ZrShellOperationReg lockWatch(ZrShellLockWatchOperation::kCode, Callback<ZrShellLockWatchOperation>);
ZrShellOperationReg unlockWatch(ZrShellUnLockWatchOperation::kCode, Callback<ZrShellUnLockWatchOperation>);

}  // namespace

ZrShellOperation* ZrShellLockWatchOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellLockWatchOperation(collection_, lock_, watch_, behaviour_)
                      : nullptr;
}

unsigned long ZrShellLockWatchOperation::OpCode() { return kCode | (behaviour_ != 0 ? zropcode::kStopOnError : 0); }

int ZrShellLockWatchOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  results = kResults;
  arguments = kArguments;
  return 0;
}

int ZrShellLockWatchOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->LockWatch(collection_, behaviour_, lock_, watch_);
}

ZrShellOperation* ZrShellUnLockWatchOperation::Clone(unsigned short version) {
  return version == 0 ? new (std::nothrow) ZrShellUnLockWatchOperation(collection_, lock_, watch_, behaviour_)
                      : nullptr;
}

unsigned long ZrShellUnLockWatchOperation::OpCode() {
  return kCode | (behaviour_ != 0 ? zropcode::kStopOnError : 0);
}

int ZrShellUnLockWatchOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || collection_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->UnlockWatch(collection_, behaviour_, lock_, watch_);
}
