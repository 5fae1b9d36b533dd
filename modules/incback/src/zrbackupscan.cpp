// The text dump of a backup file or replica log: one line or block per
// entity in fixed formats; bodies are dumped as stored (never decrypted).
#include <cstring>
#include <string>

#include "zrhexdump.h"
#include "zridxstr.h"
#include "zrincback.h"
#include "zrmemfile.h"

namespace {

// Year, month, day, hour, minute, second of a date-time.
#define ZR_TIME_ARGS(t) \
  (t).date.year, (t).date.month, (t).date.day, (t).time.hour, (t).time.minute, (t).time.second

const char* Name(uint32_t type) { return ZrIncrementalBackupHandler::GetNameForEntity(type); }

}  // namespace

// The output starts at stdout, while file_ holds just a file that OutFile opened. The two are kept
// apart so that the class closes its own file and leaves stdout open. A verbose_ of 0 leaves the
// key and data elements out of the index entries.
ZrBackupScan::ZrBackupScan(ZrLogDestination* log, uint16_t verbose)
    : ZrIncrementalBackupHandler(log, verbose, 0), verbose_(verbose), out_(stdout) {}

ZrBackupScan::~ZrBackupScan() {
  if (file_ != nullptr) std::fclose(file_);
}

// The new file is opened before the old one is closed, so a null path or a failed open returns -1
// and the dump goes on to where it went before. Mode "w+" empties a file that already exists.
int ZrBackupScan::OutFile(const char* path) {
  FILE* file = path != nullptr ? std::fopen(path, "w+") : nullptr;
  if (file == nullptr) return -1;
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  out_ = file;
  return 0;
}

// An unknown type is printed in hex and answered with 0, not with an error as the agent's own
// handlers do, because a dump should also show entries it can't interpret.
int ZrBackupScan::HandleUnknownEntity(const zr_log_entity_header_t& header) {
  std::fprintf(out_, "Unknown Entity %lx\n", static_cast<unsigned long>(header.entityType));
  return 0;
}

// Shared line for the transaction entities. The type comes as an argument because the base
// reference no longer tells which entity it was; the typed overloads pass their own kEntityType.
int ZrBackupScan::HandleLoggable(const ZrReplicationTransactionBase& entity, uint32_t type) {
  std::fprintf(out_, "Transaction %s; tid: %ld sid: %ld\n", Name(type), static_cast<long>(entity.tid),
               static_cast<long>(entity.sid));
  return 0;
}

// The object reference is printed as high-low#base, so high 0, low 1234 and base 17 give
// (0-1234#17). The casts make each argument match its format specifier whatever the width of the
// field.
int ZrBackupScan::HandleLoggable(const ZrReplicationOperationBase& entity, uint32_t type) {
  std::fprintf(out_, "Operation %s; tid: %ld sid: %ld for (%hu-%lu#%lu)\n", Name(type), static_cast<long>(entity.tid),
               static_cast<long>(entity.sid), static_cast<unsigned short>(entity.ref.id.high),
               static_cast<unsigned long>(entity.ref.id.low), static_cast<unsigned long>(entity.ref.id.base));
  return 0;
}

// Same line as for other operations, with the index name added in angle brackets. The typed
// overloads print it first and then decide by verbose_ whether elements follow.
int ZrBackupScan::HandleLoggable(const ZrReplicationIndexMemberBase& entity, uint32_t type) {
  std::fprintf(out_, "Operation %s; tid: %ld sid: %ld for (%hu-%lu#%lu) <%s>\n", Name(type),
               static_cast<long>(entity.tid), static_cast<long>(entity.sid),
               static_cast<unsigned short>(entity.ref.id.high), static_cast<unsigned long>(entity.ref.id.low),
               static_cast<unsigned long>(entity.ref.id.base), entity.indexName.StrGet());
  return 0;
}

// A null stream counts as empty and prints "0 elements:". A failing Get stops the dump and its
// negative code goes back to the caller, with the elements before it already printed.
int ZrBackupScan::Dump(ZrIndexDataStream* stream) {
  const uint32_t count = stream != nullptr ? stream->GetCount() : 0;
  std::fprintf(out_, "%ld elements:\n", static_cast<long>(count));
  for (uint32_t i = 0; i < count; ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    const int result = stream->Get(data, length, i);
    if (result < 0) return result;
    // The precision limits the output to length bytes, since an element need not end in a null
    // byte. A null byte inside the element still ends its printed text early.
    std::fprintf(out_, "\"%.*s\"\n", static_cast<int>(length), data != nullptr ? static_cast<char*>(data) : "");
  }
  return 0;
}

int ZrBackupScan::HandleLoggable(const ZrReplicationTransactionStarted& e) { return HandleLoggable(e, e.kEntityType); }
// The cast to the base picks the two-argument overload that prints the line; the entity's own type
// constant has to be passed along for the name.
int ZrBackupScan::HandleLoggable(const ZrReplicationTransactionStartCommitting& e) {
  return HandleLoggable(static_cast<const ZrReplicationTransactionBase&>(e), e.kEntityType);
}
int ZrBackupScan::HandleLoggable(const ZrReplicationTransactionCommitted& e) {
  return HandleLoggable(static_cast<const ZrReplicationTransactionBase&>(e), e.kEntityType);
}
int ZrBackupScan::HandleLoggable(const ZrReplicationTransactionAborted& e) {
  return HandleLoggable(static_cast<const ZrReplicationTransactionBase&>(e), e.kEntityType);
}

// Prints the operation line and then the stored bytes in hex. A missing body gives a length of 0,
// and so does a body that can't be read in full, so a partly read buffer isn't shown as if it were
// the whole.
int ZrBackupScan::HandleLoggable(const ZrReplicationStoreBuffer& e) {
  HandleLoggable(static_cast<const ZrReplicationOperationBase&>(e), e.kEntityType);
  // The body as read; nothing when bodies are not read.
  uint32_t length = e.body != nullptr ? e.length : 0;
  std::string bytes(length, '\0');
  if (length != 0 && e.body->Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length)) !=
                         static_cast<int32_t>(length))
    length = 0;
  std::fflush(out_);
  // With no bytes the dump gets a null pointer and length 0, which avoids taking the address of
  // the first element of an empty buffer.
  _ZrFHexDump(out_, length != 0 ? &bytes[0] : nullptr, length);
  return 0;
}
int ZrBackupScan::HandleLoggable(const ZrReplicationDeleteBuffer& e) {
  return HandleLoggable(static_cast<const ZrReplicationOperationBase&>(e), e.kEntityType);
}
int ZrBackupScan::HandleLoggable(const ZrReplicationRepairUpdate& e) {
  return HandleLoggable(static_cast<const ZrReplicationOperationBase&>(e), e.kEntityType);
}
int ZrBackupScan::HandleLoggable(const ZrReplicationRepairDelete& e) {
  return HandleLoggable(static_cast<const ZrReplicationOperationBase&>(e), e.kEntityType);
}

// The keys come before the data, each with its own element count. If dumping the keys fails, the
// data is left out and the error is returned.
int ZrBackupScan::HandleLoggable(const ZrReplicationIndexMember& e) {
  HandleLoggable(static_cast<const ZrReplicationIndexMemberBase&>(e), e.kEntityType);
  if (verbose_ == 0) return 0;
  std::fprintf(out_, "keys: ");
  int result = Dump(e.keys);
  if (result < 0) return result;
  std::fprintf(out_, "data:");
  return Dump(e.data);
}

// Removing an index member carries a data stream but no keys, so just that one follows the
// operation line.
int ZrBackupScan::HandleLoggable(const ZrReplicationUnIndexMember& e) {
  HandleLoggable(static_cast<const ZrReplicationIndexMemberBase&>(e), e.kEntityType);
  if (verbose_ == 0) return 0;
  std::fprintf(out_, "data:");
  return Dump(e.data);
}

int ZrBackupScan::HandleLoggable(const ZrReplicationStoreInternalRecord& e) {
  std::fprintf(out_, "Internal: %s; tid: %ld sid: %ld\n", Name(e.kEntityType), static_cast<long>(e.tid),
               static_cast<long>(e.sid));
  return 0;
}

int ZrBackupScan::HandleLoggable(const ZrReplicationSetFirstUserSurr& e) {
  std::fprintf(out_, "Internal: %s; tid: %ld sid: %ld\n", Name(e.kEntityType), static_cast<long>(e.tid),
               static_cast<long>(e.sid));
  return 0;
}

int ZrBackupScan::HandleLoggable(const ZrReplicationUpdateDBIdxDescList& e) {
  std::fprintf(out_, "UpdateDBIdxDescList: %s; tid: %ld sid: %ld\n", Name(e.kEntityType), static_cast<long>(e.tid),
               static_cast<long>(e.sid));
  return 0;
}

// The stamp prints in zero-padded ISO form: the 5th of March 2024 at 7:08:09 becomes
// 2024-03-05T07:08:09. ZR_TIME_ARGS expands to six arguments, which must match the six number
// fields of the format.
int ZrBackupScan::HandleLoggable(const ZrReplicationSetModificationStamp& e) {
  std::fprintf(out_, "Operation %s; tid: %ld sid: %ld to %04d-%02d-%02dT%02d:%02d:%02d\n", Name(e.kEntityType),
               static_cast<long>(e.tid), static_cast<long>(e.sid), ZR_TIME_ARGS(e.modification));
  return 0;
}

// Three date-times follow the name, so the format needs eighteen numbers in the order creation,
// modification, switch medium. A change to the format must keep step with the ZR_TIME_ARGS calls.
int ZrBackupScan::HandleLoggable(const ZrReplicationBackupFileHeader& e) {
  std::fprintf(out_,
               "%s:\n\tcreation: %04d-%02d-%02dT%02d:%02d:%02d\n\tmodification: %04d-%02d-%02dT%02d:%02d:%02d\n"
               "\tswitch medium: %04d-%02d-%02dT%02d:%02d:%02d\n",
               Name(e.kEntityType), ZR_TIME_ARGS(e.creation), ZR_TIME_ARGS(e.modification),
               ZR_TIME_ARGS(e.switchMedium));
  return 0;
}

int ZrBackupScan::HandleLoggable(const ZrReplicationBackupFileTrailer& e) {
  std::fprintf(out_,
               "%s:\n\tcreation: %04d-%02d-%02dT%02d:%02d:%02d\n\tmodification: %04d-%02d-%02dT%02d:%02d:%02d\n",
               Name(e.kEntityType), ZR_TIME_ARGS(e.creation), ZR_TIME_ARGS(e.modification));
  return 0;
}

int ZrBackupScan::HandleLoggable(const ZrReplicationSwitchMediumStamp& e) {
  std::fprintf(out_, "%s; %04d-%02d-%02dT%02d:%02d:%02d\n", Name(ZR_ENT_SWITCH_MEDIUM_STAMP), ZR_TIME_ARGS(e.time));
  return 0;
}

// The mode bits are tested one by one, so an entry can end with both extra lines, one of them or
// neither. Quality of service and flags are printed as raw hex.
int ZrBackupScan::HandleLoggable(const ZrReplicationInitLoggable& e) {
  std::fprintf(out_,
               "%s:\n\tcreation: %04d-%02d-%02dT%02d:%02d:%02d\n\tmodification: %04d-%02d-%02dT%02d:%02d:%02d\n"
               "\ttid: %lu\n\tsid: %lu\n\tdatabase: %s\n\tqos: 0x%lx\n\tflags: 0x%lx\n",
               Name(e.kEntityType), ZR_TIME_ARGS(e.creation), ZR_TIME_ARGS(e.modification),
               static_cast<unsigned long>(e.tid), static_cast<unsigned long>(e.sid), e.databaseName.StrGet(),
               static_cast<unsigned long>(e.qos), static_cast<unsigned long>(e.flags));
  if ((e.mode & ZrReplicationInitLoggable::kRecovery) != 0) std::fprintf(out_, "\trecovery: enable\n");
  if ((e.mode & ZrReplicationInitLoggable::kReplicationDisabled) != 0) std::fprintf(out_, "\treplication: disabled\n");
  return 0;
}

// Same layout as the init entry, but without qos, flags and the mode lines.
int ZrBackupScan::HandleLoggable(const ZrReplicationDeInitLoggable& e) {
  std::fprintf(out_,
               "%s:\n\tcreation: %04d-%02d-%02dT%02d:%02d:%02d\n\tmodification: %04d-%02d-%02dT%02d:%02d:%02d\n"
               "\ttid: %lu\n\tsid: %lu\n\tdatabase: %s\n",
               Name(e.kEntityType), ZR_TIME_ARGS(e.creation), ZR_TIME_ARGS(e.modification),
               static_cast<unsigned long>(e.tid), static_cast<unsigned long>(e.sid), e.databaseName.StrGet());
  return 0;
}
