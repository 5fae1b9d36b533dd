// Database lock files as other processes (or anyone with write access to
// the database directory) leave them: any bytes parsed; what parses (and
// can be stored) is written again and parses to the same text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zrlockfile.h"

namespace {

// A field that begins a written line and starts with "#" reads back as a
// comment: such entries cannot be stored, so they are not written again.
bool Leading(const ZrString& field) { return field.StrGet() != nullptr && field.StrGet()[0] == '#'; }

bool Writable(const ZrLockFileInfo* info) {
  for (ZrLF_Apps* app = info->FirstApp(); app != nullptr; app = ZrLockFileInfo::NextApp(app)) {
    if (Leading(app->logicalName)) return false;
    for (ZrLinkedListItem* p = app->protocols.First(); p != nullptr; p = p->Next())
      if (Leading(static_cast<ZrLF_Protocol*>(p)->text[0])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x100000) return 0;
  ZrLockFileInfo* info = nullptr;
  if (ReadLockFile(reinterpret_cast<const char*>(data), size, info) != 0) {
    if (info != nullptr) __builtin_trap();  // nothing is handed out on failure
    return 0;
  }
  std::unique_ptr<ZrLockFileInfo> owned(info);
  if (!Writable(info)) return 0;
  const std::string text = FormatLockFile(info);
  ZrLockFileInfo* again = nullptr;
  if (ReadLockFile(text.data(), text.size(), again) != 0) __builtin_trap();
  std::unique_ptr<ZrLockFileInfo> ownedAgain(again);
  if (again->Count() != info->Count() || FormatLockFile(again) != text) __builtin_trap();
  return 0;
}
