// The destination interface's out-of-line parts, the synchronised wrapper,
// and the routine through which the storage library's events dump their
// loggables into a destination: it is installed when the kernel library is
// loaded.
#include "zrlogdest.h"

#include "zrcrits.h"
#include "zrerrcodes.h"
#include "zrstorageevents.h"

namespace {

// A null destination comes back as ERR_ZR_ILLEGAL_CALL and is never dereferenced; the loggable is
// passed on unchecked.
int DumpIntoDestination(ZrLogDestination* destination, ZrBinaryLoggable* loggable) {
  return destination != nullptr ? destination->Dump(loggable) : ERR_ZR_ILLEGAL_CALL;
}

// The storage library knows destinations only by pointer.
const bool kWriterInstalled = (ZrSetLogDestinationWriter(DumpIntoDestination), true);

}  // namespace

ZrLogDestinationScanHandler::~ZrLogDestinationScanHandler() = default;

ZrLogDestination::~ZrLogDestination() = default;

// The default for destinations that cannot cut their tail. The synchronised wrapper overrides it,
// so a caller going through the wrapper gets the inner destination's own answer.
int ZrLogDestination::CutTail(uint32_t) { return ERR_ZR_NOT_IMPLEMENTED; }

// Takes ownership of inner, which the destructor deletes. When allocating the wrapper fails, this
// constructor never runs and the log still belongs to the caller, which is why ZrFileLogMgr::Share
// deletes it itself in that case.
ZrSynchronizedLogDestination::ZrSynchronizedLogDestination(ZrLogDestination* inner)
    : inner_(inner), section_(ZrCritSect::MakeLight("LogDest")) {
  (void)kWriterInstalled;
}

// Runs without taking the section, so no other thread may still be inside a call. It does not
// close the inner destination explicitly; ZrFileLogMgr::UngetFileLog calls Close before it deletes
// the last user's destination.
ZrSynchronizedLogDestination::~ZrSynchronizedLogDestination() {
  delete section_;
  delete inner_;
}

// Runs one call on the inner destination inside the section. The null pointer in the return type
// is only used to deduce the type, such as int for Close or ZrBinaryLogFileMode for GetOpenMode;
// nothing is called with it.
template <typename Call>
auto ZrSynchronizedLogDestination::Locked(Call call) -> decltype(call(static_cast<ZrLogDestination*>(nullptr))) {
  // Without a section the call still goes through, but unserialised.
  if (section_ != nullptr) section_->Begin();
  // The result is kept in a local so that the section can be left before returning; call must
  // therefore return a value, not void.
  auto result = call(inner_);
  if (section_ != nullptr) section_->Exit();
  return result;
}

int ZrSynchronizedLogDestination::Open(const ZrString& logName, const ZrString& path, int dictionaryFlag,
                                       uint32_t fileNumber, ZrBinaryLogFileMode mode) {
  return Locked([&](ZrLogDestination* d) { return d->Open(logName, path, dictionaryFlag, fileNumber, mode); });
}
int ZrSynchronizedLogDestination::Close() {
  return Locked([](ZrLogDestination* d) { return d->Close(); });
}
int ZrSynchronizedLogDestination::Dump(ZrBinaryLoggable* loggable) {
  return Locked([&](ZrLogDestination* d) { return d->Dump(loggable); });
}
// The section covers this call alone. Reading a header and then calling Restore or Skip enters it
// twice, so another thread's call can come in between.
int ZrSynchronizedLogDestination::ReadEntityHeader(zr_log_entity_header_t* header) {
  return Locked([&](ZrLogDestination* d) { return d->ReadEntityHeader(header); });
}
int ZrSynchronizedLogDestination::Restore(ZrBinaryLoggable* loggable) {
  return Locked([&](ZrLogDestination* d) { return d->Restore(loggable); });
}
int ZrSynchronizedLogDestination::Skip() {
  return Locked([](ZrLogDestination* d) { return d->Skip(); });
}
int ZrSynchronizedLogDestination::StartPos() {
  return Locked([](ZrLogDestination* d) { return d->StartPos(); });
}
int ZrSynchronizedLogDestination::EndPos() {
  return Locked([](ZrLogDestination* d) { return d->EndPos(); });
}
int ZrSynchronizedLogDestination::PreviousEntity() {
  return Locked([](ZrLogDestination* d) { return d->PreviousEntity(); });
}
int ZrSynchronizedLogDestination::Purge(uint32_t count) {
  return Locked([&](ZrLogDestination* d) { return d->Purge(count); });
}
int ZrSynchronizedLogDestination::Truncate() {
  return Locked([](ZrLogDestination* d) { return d->Truncate(); });
}
int ZrSynchronizedLogDestination::Delete() {
  return Locked([](ZrLogDestination* d) { return d->Delete(); });
}
ZrBinaryLogFileMode ZrSynchronizedLogDestination::GetOpenMode() {
  return Locked([](ZrLogDestination* d) { return d->GetOpenMode(); });
}
int ZrSynchronizedLogDestination::SwitchMedium(ZrString& oldName, ZrString& newName, uint32_t& newNumber) {
  return Locked([&](ZrLogDestination* d) { return d->SwitchMedium(oldName, newName, newNumber); });
}
int ZrSynchronizedLogDestination::RegisterScanHandler(uint32_t entityType, ZrLogDestinationScanHandler* handler) {
  return Locked([&](ZrLogDestination* d) { return d->RegisterScanHandler(entityType, handler); });
}
// The section stays held until the whole inner scan returns, so other threads' calls on this
// wrapper wait that long.
int ZrSynchronizedLogDestination::Scan(ZrLogDestinationScanMode mode) {
  return Locked([&](ZrLogDestination* d) { return d->Scan(mode); });
}
int ZrSynchronizedLogDestination::IsClean() {
  return Locked([](ZrLogDestination* d) { return d->IsClean(); });
}
int ZrSynchronizedLogDestination::GetSize(uint32_t& size) {
  return Locked([&](ZrLogDestination* d) { return d->GetSize(size); });
}
int ZrSynchronizedLogDestination::PullNextHandledEntry(uint32_t& distance, uint32_t& position) {
  return Locked([&](ZrLogDestination* d) { return d->PullNextHandledEntry(distance, position); });
}
// The section is not kept until StopPulling; PullNextHandledEntry enters it anew for each entry.
int ZrSynchronizedLogDestination::StartPulling() {
  return Locked([](ZrLogDestination* d) { return d->StartPulling(); });
}
int ZrSynchronizedLogDestination::StopPulling() {
  return Locked([](ZrLogDestination* d) { return d->StopPulling(); });
}
int ZrSynchronizedLogDestination::Flush() {
  return Locked([](ZrLogDestination* d) { return d->Flush(); });
}
int ZrSynchronizedLogDestination::SetUseTimestamps() {
  return Locked([](ZrLogDestination* d) { return d->SetUseTimestamps(); });
}
int ZrSynchronizedLogDestination::CutTail(uint32_t position) {
  return Locked([position](ZrLogDestination* d) { return d->CutTail(position); });
}
