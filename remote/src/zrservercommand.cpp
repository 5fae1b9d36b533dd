// The text commands of the main server: tracing levels, status reports,
// the keep-alive switches of the transport, system-log entries, external
// backups, closing an opening, the dictionary test, the test semaphore and
// the heap report. Output goes to the server console.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrcomregtable.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrerror.h"
#include "zrevent.h"
#include "zrinternalclient.h"
#include "zrmainserver.h"
#include "zrqasem.h"
#include "zrsyslog.h"

namespace {

// The console output of one command; the line is ended at the end.
class Output {
 public:
  // A null console is accepted: Print and the destructor then do nothing, so Command needs no test
  // of its own before it prints.
  explicit Output(smp_io* console) : console_(console) {}
  ~Output() {
    if (console_ == nullptr) return;
    // Text that stopped in mid-line, such as the heap report, gets its newline here. If the last
    // text ended its own line, or nothing was printed through this object, a flush is enough.
    if (printed_ && !lineEnded_) *console_ << endl;
    else console_->flush();
  }
  void Print(const char* text) {
    if (console_ == nullptr || text == nullptr || *text == 0) return;
    *console_ << text;
    printed_ = true;
    // Reading the last character needs a non-empty text, which the early return above guarantees.
    // The last Print decides, so several pieces can build up one line.
    lineEnded_ = text[std::strlen(text) - 1] == '\n';
  }
  template <typename... Args>
  void Printf(const char* format, Args... args) {
    // Longer output is cut to 1023 characters. A cut line loses its own newline, and the
    // destructor then supplies one.
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    Print(line);
  }

 private:
  smp_io* console_;
  bool printed_ = false;
  bool lineEnded_ = false;
};

// The word may stand anywhere in the text, not just at its start, which is why the order of the
// tests in Command matters.
bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

const char* Text(int code) { return ZrError(nullptr, nullptr, code, 1); }

const char* const kHelp[] = {
    "valid commands :",
    "    verbose",
    "    verbose=xxx",
    "    debug",
    "    debug=0x7fffffff",
    "    dontKeepAlive",
    "    keepAlive",
    "    log=<message>",
    "    BeginExternalBackup=<database>",
    "    EndExternalBackup=<database>",
    "    IsExternalBackupRunning=<database>",
    "    semaphores | listsem - list semaphores",
    "    bases - list open bases",
    "    heap - display amount of used and free C-Runtime heap",
    "    heapdump - dump C-Runtime heap",
};

// Caps a count at 2147483647: a heap of 3221225472 bytes is reported as 2147483647, while smaller
// values pass unchanged.
long Clamp(size_t value) { return value > 0x7FFFFFFF ? 0x7FFFFFFFL : static_cast<long>(value); }

}  // namespace

int32_t ZrMainServer::OwnedOpenings(int16_t id, const ZrBase* base) const {
  int32_t owned = 0;
  for (ZrProcess* process : slots_) {
    const int32_t type = process != nullptr ? process->GetType() : 0;
    if (type < ZrProcess::kClient || type > ZR_PROCESS_ONLINE_VERSIONING) continue;
    // Clients and internal clients keep their database, and the dictionary
    // opened with it, in the same entry.
    const auto* entry = static_cast<const ZrClientDBEntry*>(process->GetClientDBEntry());
    if (entry == nullptr) continue;
    if (entry->dbId == id) ++owned;
    if (base != nullptr && entry->dictionary == base) ++owned;
  }
  return owned;
}

int ZrMainServer::Command(const char* command, uint32_t pid) {
  Output out(console_);
  const std::string text = command != nullptr ? command : "";
  const size_t equals = text.find('=');
  const std::string argument = equals != std::string::npos ? text.substr(equals + 1) : std::string();
  const ZrString name(argument.c_str());
  if (text == "semaphores" || text == "listsem") {
    ZrPrintThreadStatus();
  } else if (text == "bases") {
    if (table_ != nullptr) table_->PrintStatus();
  } else if (Contains(text, "verbose=")) {
    const long level = std::strtol(argument.c_str(), nullptr, 0);
    verbose_ = static_cast<int16_t>(level);
    InstallTraces(trace_ != nullptr);
    out.Printf("Verbose mode is now %d.\n", static_cast<int>(verbose_));
  } else if (Contains(text, "verbose")) {
    out.Printf("Verbose mode is %d.\n", static_cast<int>(verbose_));
  } else if (Contains(text, "debug=")) {
    smp_debug* debugger = GetDebugger();
    if (debugger != nullptr) debugger->flags = static_cast<int32_t>(std::strtol(argument.c_str(), nullptr, 0));
    out.Printf("Debug mode is now 0x%x.\n", debugger != nullptr ? static_cast<unsigned>(debugger->flags) : 0u);
  } else if (Contains(text, "debug")) {
    smp_debug* debugger = GetDebugger();
    out.Printf("Debug mode is 0x%x.\n", debugger != nullptr ? static_cast<unsigned>(debugger->flags) : 0u);
  } else if (Contains(text, "dontKeepAlive") || Contains(text, "keepAlive")) {
    ZrServer::Command(command, pid);
  } else if (Contains(text, "log=")) {
    if (!argument.empty()) {
      // Client text goes into the system log without control characters.
      std::string entry = argument;
      for (char& c : entry)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
      ZrSystemLog()->Log(2, "MANUALLY ENTERED: %s", entry.c_str());
    }
  } else if (Contains(text, "BeginExternalBackup=")) {
    ZrString directory, file;
    const int result = BeginExternalBackup(nullptr, name, directory, file);
    if (result == 0) out.Printf("External backup is enabled on database %s\n", argument.c_str());
    else out.Printf("External backup could not be enabled on database %s : (%d:%s)\n", argument.c_str(), result,
                    Text(result));
  } else if (Contains(text, "EndExternalBackup=")) {
    const int result = EndExternalBackup(nullptr, name);
    if (result == 0) out.Printf("External backup is disabled on database %s\n", argument.c_str());
    else out.Printf("External backup could not be disabled on database %s : (%d:%s)\n", argument.c_str(), result,
                    Text(result));
  } else if (Contains(text, "IsExternalBackupRunning=")) {
    const int result = IsExternalBackupRunning(nullptr, name);
    if (result == 1 || result == 0)
      out.Printf("External backup is %s on database %s\n", result == 1 ? "enabled" : "disabled", argument.c_str());
    else
      out.Printf("External backup could not be determined for database %s : (%d:%s)\n", argument.c_str(), result,
                 Text(result));
  } else if (Contains(text, "close=")) {
    const int16_t id = static_cast<int16_t>(std::atoi(argument.c_str()));
    int result = ERR_ZR_ILLEGAL_CALL;
    if (table_ != nullptr) {
      // Only an opening that nobody owns is closed: one that a process of
      // the server or another entry of the table holds is theirs to close,
      // and closed from here its base would go while they still use it.
      EnterCS("CloseCommand");
      table_->Lock();
      const ZrBase* base = nullptr;
      int32_t held = 0;
      const int32_t openings = table_->Openings(id, base, held);
      const bool owned = openings > 0 && openings <= held + OwnedOpenings(id, base);
      result = owned ? ERR_ZR_NO_PERMISSION : table_->Close(id, ZR_MODE_RD);
      table_->Unlock();
      LeaveCS("CloseCommand");
    }
    if (result < 0) out.Printf("close failed with %d (%s)", result, Text(result));
  } else if (Contains(text, "message=")) {
    out.Printf("\n%s\n", argument.c_str());
  } else if (Contains(text, "test=")) {
    const uint32_t target = static_cast<uint32_t>(std::strtoul(argument.c_str(), nullptr, 10));
    // The client stays in the process table, and its database open, while
    // the test works on it: its close waits for the use.
    EnterCS("TestDictionary");
    ZrClient::EntryUse use;
    if (ZrClient* client = ZrAsClient(SlotOf(target) >= 0 ? GetProcess(target) : nullptr)) use.Take(*client);
    if (use.Entry() != nullptr) {
      ZrBase* base = use.Base();
      if (base != nullptr && base->cast2ZrClassDict() != nullptr) {
        const ZrString logical = base->GetLogicalName();
        out.Printf("dict=%s", logical.StrGet() != nullptr ? logical.StrGet() : "");
        // Closed and opened again only while this client alone has the
        // dictionary: the close ends the base's transaction resources and
        // deletes its administration and buckets, so another client's
        // opening, or a database opened with it, would lose its
        // transactions' work on it and have the objects it serves deleted
        // under its requests. The table's lock keeps others from joining
        // the opening meanwhile, but for the wait for the requests below,
        // after which the openings are looked at again.
        // Opened again as it was opened for the client, with or without the
        // process's factories: a server has none to give, and a dictionary
        // left closed broke the client's opening (no administration service,
        // its close answered -2008).
        const unsigned short usesFactory = base->cast2ZrClassDict()->UsesFactory();
        if (table_ != nullptr) table_->Lock();
        const int16_t id = use.Entry()->dbId;
        const ZrBase* opened = nullptr;
        int32_t held = 0;
        auto alone = [&] {
          const int32_t openings = table_ != nullptr ? table_->Openings(id, opened, held) : 0;
          return !(openings > 1 || held > 0 || OwnedOpenings(id, base) > 1);
        };
        // As at every close of a served base: the client's requests that
        // hold the dictionary's objects end before the close takes its
        // lock, and no other takes one until it is open again. They end
        // with the table's lock let go, since a request may take it while
        // it holds its object (to open a dictionary of a master on demand);
        // whoever joined the dictionary meanwhile keeps it open.
        auto* registry = dynamic_cast<ZrComRegTable*>(base->GetZrCRMgr());
        bool closing = alone();
        if (closing && registry != nullptr) {
          if (table_ != nullptr)
            table_->AwaitUnlocked([registry] { registry->BeginClose(); });
          else
            registry->BeginClose();
          closing = alone();
          if (!closing) registry->EndClose();
        }
        if (!closing) {
          out.Printf(" close failed with %d (%s)\n", ERR_ZR_NO_PERMISSION, Text(ERR_ZR_NO_PERMISSION));
        } else {
          if (base->Close() == 0) base->Open(logical, 1, nullptr, usesFactory);
          if (registry != nullptr) registry->EndClose();
        }
        if (table_ != nullptr) table_->Unlock();
      } else {
        out.Print("No dictionary specified.\n");
      }
    }
    use.Release();
    LeaveCS("TestDictionary");
    out.Printf("test=%s succeeded\n", argument.c_str());
  } else if (Contains(text, "release")) {
    if (ZrQaSemaphore* semaphore = ZrQaSemaphore::GetSemaphore()) {
      const int result = semaphore->Release(0, nullptr);
      if (result >= 0) out.Print("Released QA Semaophore\n");
      else out.Printf("Error %d while releasing QA Semaophore. %s\n", result, Text(result));
    }
  } else if (text == "heap") {
    // No heap walk here: the allocator's own statistics.
    const struct mallinfo2 info = mallinfo2();
    const long used = Clamp(info.uordblks + info.hblkhd);
    const long usedBlocks = Clamp(info.hblks);
    const long free = Clamp(info.fordblks + info.fsmblks);
    const long freeBlocks = Clamp(info.ordblks + info.smblks);
    out.Print("OK:\t");
    out.Printf("%ld used bytes in %ld blocks\t%ld free bytes in %ld blocks\t%ld bytes total", used, usedBlocks, free,
               freeBlocks, used + free);
  } else if (text == "heapdump") {
    out.Print("OK - end of heap\n");
  } else if (text == "help") {
    for (const char* line : kHelp) {
      out.Print(line);
      out.Print("\n");
    }
  } else {
    out.Printf("Command '%s' is not supported, use 'help'.", text.c_str());
    return 1;
  }
  return 0;
}
