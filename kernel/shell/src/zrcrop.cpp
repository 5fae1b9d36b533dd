// The corrupted-record operations: tables, the reader lock of the reading
// operations and the writer lock of store and delete in the issuing
// process, execution on the database shell and the registrations.
#include "zrcrop.h"

#include <memory>
#include <new>
#include <type_traits>

#include "zrdbshell.h"
#include "zrerrcodes.h"
#include "zrshcollop.h"
#include "zrshopreg.h"
#include "zrshopserve.h"
#include "zrtypemgr.h"

namespace {

// Each descriptor ties one member of an operation class to a stream type and a name. The pointer
// flag is set because list_ holds the address of a list that lives elsewhere.
const ZrStreamDesc kIdentifiers = ZR_STREAM_DESC(ZrShellCRIdentifierOperation, list_,
                                                 zrstream::kRecordIdentifierListShort | zrstream::kPointer,
                                                 "identifierList");
// These two descriptors name members of the common base, so the read from the database and the
// read from the log share them and the tables built from them.
const ZrStreamDesc kGetStamp = ZR_STREAM_DESC(ZrShellCRGetOperationBase, stamp_, kZrTypeDWord, "stamp");
const ZrStreamDesc kGetData = ZR_STREAM_DESC(ZrShellCRGetOperationBase, data_, zrstream::kMemFile | zrstream::kPointer,
                                             "data");
// Store has a stamp and data too, but in a class of its own, so it can't reuse the get
// descriptors. Here the data is an argument, whereas the reads list it as a result.
const ZrStreamDesc kStoreStamp = ZR_STREAM_DESC(ZrShellCRStoreOperation, stamp_, kZrTypeDWord, "stamp");
const ZrStreamDesc kStoreData = ZR_STREAM_DESC(ZrShellCRStoreOperation, data_, zrstream::kMemFile | zrstream::kPointer,
                                               "data");
const ZrStreamDesc kDeleteStamp = ZR_STREAM_DESC(ZrShellCRDeleteOperation, stamp_, kZrTypeDWord, "stamp");
// An operation without results or arguments hands out this table, which holds just the closing
// null, so the table pointer itself is not null.
const ZrStreamDesc* const kNone[] = {nullptr};
// The tables carry no count; the null entry marks the end and has to stay last when a descriptor
// is added.
const ZrStreamDesc* const kIdentifierResults[] = {&kIdentifiers, nullptr};
const ZrStreamDesc* const kGetArguments[] = {&kGetStamp, nullptr};
const ZrStreamDesc* const kGetResults[] = {&kGetData, nullptr};
const ZrStreamDesc* const kStoreArguments[] = {&kStoreStamp, &kStoreData, nullptr};
const ZrStreamDesc* const kDeleteArguments[] = {&kDeleteStamp, nullptr};

// The operations hold only pointers to their list and data, so a served request needs real objects
// behind them. This storage has to live as long as the operation that points into it.
struct Owned {
  ZrRecordIdentifierList list;
  MemFile data;
};

// A failed allocation of the storage gives an empty pointer instead of an exception.
std::unique_ptr<Owned> MakeOwned() { return std::unique_ptr<Owned>(new (std::nothrow) Owned); }

template <typename Operation>
int Callback(unsigned long, ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request,
             ZrJobAdapter& reply, ZrShellOperation** slot) {
  // The lambda yields the constructor arguments of the operation as a tuple, with pointers into
  // the storage that MakeOwned allocated.
  return zrserve::Serve<Operation>(server, database, request, reply, slot, MakeOwned, [](Owned& owned) {
    // The branches return tuples of different types, so the choice must be made at compile time;
    // with a plain if the return type could not be deduced.
    if constexpr (std::is_same<Operation, ZrShellCRIdentifierOperation>::value) {
      return std::make_tuple(&owned.list);
    } else if constexpr (std::is_same<Operation, ZrShellCRDeleteOperation>::value) {
      return std::make_tuple(0UL);
    } else if constexpr (std::is_same<Operation, ZrShellCRSupressTruncateOperation>::value) {
      return std::make_tuple();
    } else {
      // Both reads and the store end here, since all three take a stamp and a data file. A new
      // operation with other constructor arguments needs a branch of its own. The stamp starts as
      // 0 and is one of the streamed arguments.
      return std::make_tuple(0UL, &owned.data);
    }
  });
}

// These objects are built during static initialization and pair each operation code with its own
// instance of Callback.
ZrShellOperationReg crIdentifier(ZrShellCRIdentifierOperation::kCode, Callback<ZrShellCRIdentifierOperation>);
ZrShellOperationReg crGet(ZrShellCRGetOperation::kCode, Callback<ZrShellCRGetOperation>);
ZrShellOperationReg crGetLog(ZrShellCRGetLogOperation::kCode, Callback<ZrShellCRGetLogOperation>);
ZrShellOperationReg crStore(ZrShellCRStoreOperation::kCode, Callback<ZrShellCRStoreOperation>);
ZrShellOperationReg crDelete(ZrShellCRDeleteOperation::kCode, Callback<ZrShellCRDeleteOperation>);
ZrShellOperationReg crSupress(ZrShellCRSupressTruncateOperation::kCode, Callback<ZrShellCRSupressTruncateOperation>);

template <typename Operation, typename... Args>
ZrShellOperation* CloneOf(unsigned short version, Args... args) {
  // Version 0 is the one version known here. A null answer means either another version or a
  // failed allocation, and the caller can't tell which. Pointer arguments are handed over as they
  // are, so a clone works on the same list or data as its source.
  return version == 0 ? new (std::nothrow) Operation(args...) : nullptr;
}

void Tables(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments,
            const ZrStreamDesc* const* resultTable, const ZrStreamDesc* const* argumentTable) {
  results = resultTable;
  arguments = argumentTable;
}

}  // namespace

// ---- Identifiers

ZrShellOperation* ZrShellCRIdentifierOperation::Clone(unsigned short version) {
  return CloneOf<ZrShellCRIdentifierOperation>(version, list_);
}
int ZrShellCRIdentifierOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                              const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kIdentifierResults, kNone);
  return 0;
}
int ZrShellCRIdentifierOperation::PreCall(ZrDatabaseShell* shell) {
  // The lock taken here is given back in PostCall, which has to pass the same mask.
  shell->Synchronize(zrsync::kReader, ZrBegin, OpName());
  return 0;
}
int ZrShellCRIdentifierOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  // The server shell is not needed; the database and the target list are checked before either is
  // dereferenced.
  if (database == nullptr || list_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->GetCorruptedRecordIdentifiers(*list_);
}
int ZrShellCRIdentifierOperation::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kReader, ZrEnd, OpName());
  // The outcome of the operation is returned, not that of the unlocking.
  return result_;
}

// ---- Reads

int ZrShellCRGetOperationBase::StreamDescs(const ZrStreamDesc* const*& results,
                                           const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kGetResults, kGetArguments);
  return 0;
}
int ZrShellCRGetOperationBase::PreCall(ZrDatabaseShell* shell) {
  // Both kinds of read inherit this pair of PreCall and PostCall, so they run under the reader
  // lock.
  shell->Synchronize(zrsync::kReader, ZrBegin, OpName());
  return 0;
}
int ZrShellCRGetOperationBase::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kReader, ZrEnd, OpName());
  return result_;
}

ZrShellOperation* ZrShellCRGetOperation::Clone(unsigned short version) {
  // The cast fixes the deduced argument type of CloneOf as unsigned long, whatever type the member
  // has.
  return CloneOf<ZrShellCRGetOperation>(version, static_cast<unsigned long>(stamp_), data_);
}
int ZrShellCRGetOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || data_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->GetCorruptedRecord(stamp_, *data_);
}

ZrShellOperation* ZrShellCRGetLogOperation::Clone(unsigned short version) {
  return CloneOf<ZrShellCRGetLogOperation>(version, static_cast<unsigned long>(stamp_), data_);
}
int ZrShellCRGetLogOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || data_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->GetCorruptedRecordFromLog(stamp_, *data_);
}

// ---- Store and delete

ZrShellOperation* ZrShellCRStoreOperation::Clone(unsigned short version) {
  return CloneOf<ZrShellCRStoreOperation>(version, static_cast<unsigned long>(stamp_), data_);
}
int ZrShellCRStoreOperation::StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kStoreArguments);
  return 0;
}
int ZrShellCRStoreOperation::PreCall(ZrDatabaseShell* shell) {
  // A store changes the database, so it takes the writer lock where the reads take the reader
  // lock.
  shell->Synchronize(zrsync::kWriter, ZrBegin, OpName());
  return 0;
}
int ZrShellCRStoreOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr || data_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->StoreRepairedRecord(stamp_, *data_);
}
int ZrShellCRStoreOperation::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kWriter, ZrEnd, OpName());
  return result_;
}

ZrShellOperation* ZrShellCRDeleteOperation::Clone(unsigned short version) {
  return CloneOf<ZrShellCRDeleteOperation>(version, static_cast<unsigned long>(stamp_));
}
int ZrShellCRDeleteOperation::StreamDescs(const ZrStreamDesc* const*& results,
                                          const ZrStreamDesc* const*& arguments) {
  Tables(results, arguments, kNone, kDeleteArguments);
  return 0;
}
int ZrShellCRDeleteOperation::PreCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kWriter, ZrBegin, OpName());
  return 0;
}
int ZrShellCRDeleteOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Unlike store, there is no data to check, as the stamp alone selects the record.
  return database->DeleteCorruptedRecord(stamp_);
}
int ZrShellCRDeleteOperation::PostCall(ZrDatabaseShell* shell) {
  shell->Synchronize(zrsync::kWriter, ZrEnd, OpName());
  return result_;
}

// ---- Keeping the event log

ZrShellOperation* ZrShellCRSupressTruncateOperation::Clone(unsigned short version) {
  // The operation has no members to carry over, which matches the empty tuple in Callback.
  return CloneOf<ZrShellCRSupressTruncateOperation>(version);
}
int ZrShellCRSupressTruncateOperation::Execute(ZrServerAdminShell*, ZrDatabaseShell* database) {
  if (database == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return database->SupressTruncateLogFile();
}
