// Registration of the performance counters: title and help indexes are
// taken from Perflib's last ones, the names and help texts appended to each
// language's "Counter" and "Help" lists, and the range recorded in the
// service's Performance key. Removal undoes this when the values agree.
#include <cstdlib>
#include <string>
#include <vector>

#include "prfmap.h"
#include "prfregistry.h"
#include "zrstatistics.h"

namespace {

using namespace prf;
using zrport::registry::Hive;
using zrport::registry::Key;
using zrport::registry::Status;

const char kDefaultLanguage[] = "009";

std::string Child(const char* parent, const std::string& name) {
  return std::string(parent) + "\\" + name;
}

// The (index, text) pairs of every row, the index growing by 2 per row.
void AppendPairs(std::vector<std::u16string>& list, uint32_t first, bool help) {
  uint32_t index = first;
  for (int row = 0; kCounterMap[row].kind != kEnd; ++row, index += 2) {
    list.push_back(Widened(std::to_string(index)));
    list.push_back(help ? kCounterMap[row].help : kCounterMap[row].name);
  }
}

// Drops the pairs whose index lies in [first, last].
std::vector<std::u16string> WithoutRange(const std::vector<std::u16string>& list, uint32_t first,
                                         uint32_t last) {
  std::vector<std::u16string> kept;
  for (size_t i = 0; i < list.size(); i += 2) {
    std::string text = Narrowed(list[i]);
    char* end = nullptr;
    unsigned long index = std::strtoul(text.c_str(), &end, 10);
    bool inRange = !text.empty() && *end == 0 && index >= first && index <= last;
    if (inRange) continue;
    kept.push_back(list[i]);
    if (i + 1 < list.size()) kept.push_back(list[i + 1]);
  }
  return kept;
}

struct LanguageLists {
  Key key;
  std::vector<std::u16string> counters;
  std::vector<std::u16string> helps;
};

// Reads "Counter" and "Help" of every language subkey of Perflib.
bool ReadLanguages(const Key& perflib, std::vector<LanguageLists>& languages) {
  std::vector<std::string> names;
  if (zrport::registry::ListSubkeys(perflib, names) != Status::kOk) return false;
  for (const std::string& name : names) {
    LanguageLists lists;
    if (zrport::registry::OpenKey(Hive::kLocalMachine, Child(kPerflibKey, name), lists.key) !=
            Status::kOk ||
        !ReadMultiString(lists.key, "Counter", lists.counters) ||
        !ReadMultiString(lists.key, "Help", lists.helps)) {
      return false;
    }
    languages.push_back(lists);
  }
  return true;
}

bool WriteLanguages(const std::vector<LanguageLists>& languages) {
  for (const LanguageLists& lists : languages) {
    if (!WriteMultiString(lists.key, "Counter", lists.counters) ||
        !WriteMultiString(lists.key, "Help", lists.helps)) {
      return false;
    }
  }
  return true;
}

uint32_t RowCount() { return static_cast<uint32_t>(MapRowCount()); }

}  // namespace

int RegisterStatistics() {
  // Step 1: Perflib and its last indexes (a fresh tree counts 0 and 1).
  Key perflib;
  if (zrport::registry::CreateKey(Hive::kLocalMachine, kPerflibKey, perflib) != Status::kOk) {
    return 0;
  }
  uint32_t lastCounter = 0;
  uint32_t lastHelp = 1;
  ReadDword(perflib, "Last Counter", lastCounter);
  ReadDword(perflib, "Last Help", lastHelp);

  // Step 2: registered already.
  std::string servicePath = ServiceKeyPath(kCounterMap[0].name);
  Key service;
  if (zrport::registry::OpenKey(Hive::kLocalMachine, servicePath, service) == Status::kOk) return 0;

  // Step 3: the names and help texts in every language, "009" at least.
  std::vector<std::string> names;
  if (zrport::registry::ListSubkeys(perflib, names) != Status::kOk) return 0;
  if (names.empty()) {
    Key language;
    if (zrport::registry::CreateKey(Hive::kLocalMachine, Child(kPerflibKey, kDefaultLanguage),
                                    language) != Status::kOk) {
      return 0;
    }
  }
  std::vector<LanguageLists> languages;
  if (!ReadLanguages(perflib, languages)) return 0;
  uint32_t firstCounter = lastCounter + 2;
  uint32_t firstHelp = lastHelp + 2;
  uint32_t newLastCounter = firstCounter + 2 * (RowCount() - 1);
  uint32_t newLastHelp = firstHelp + 2 * (RowCount() - 1);
  for (LanguageLists& lists : languages) {
    AppendPairs(lists.counters, firstCounter, false);
    AppendPairs(lists.helps, firstHelp, true);
  }
  if (!WriteLanguages(languages) || !WriteDword(perflib, "Last Counter", newLastCounter) ||
      !WriteDword(perflib, "Last Help", newLastHelp)) {
    return 0;
  }

  // Step 4: the service's range, enabled. The values that only Windows
  // reads (the library and its entry names) are not written.
  if (zrport::registry::CreateKey(Hive::kLocalMachine, servicePath, service) != Status::kOk) {
    return 0;
  }
  WriteDword(service, "First Counter", firstCounter);
  WriteDword(service, "First Help", firstHelp);
  WriteDword(service, "Last Counter", newLastCounter);
  WriteDword(service, "Last Help", newLastHelp);
  WriteDword(service, "Disable Performance Counters", 0);
  return 0;
}

int DeregisterStatistics() {
  Key perflib;
  Key service;
  std::string servicePath = ServiceKeyPath(kCounterMap[0].name);
  if (zrport::registry::OpenKey(Hive::kLocalMachine, kPerflibKey, perflib) != Status::kOk ||
      zrport::registry::OpenKey(Hive::kLocalMachine, servicePath, service) != Status::kOk) {
    return 0;
  }
  uint32_t firstCounter = 0, firstHelp = 0, lastCounter = 0, lastHelp = 0;
  uint32_t perflibCounter = 0, perflibHelp = 0;
  if (!ReadDword(service, "First Counter", firstCounter) ||
      !ReadDword(service, "First Help", firstHelp) ||
      !ReadDword(service, "Last Counter", lastCounter) ||
      !ReadDword(service, "Last Help", lastHelp) ||
      !ReadDword(perflib, "Last Counter", perflibCounter) ||
      !ReadDword(perflib, "Last Help", perflibHelp)) {
    return 0;
  }
  if (firstCounter > lastCounter || firstHelp > lastHelp || perflibCounter < lastCounter ||
      perflibHelp < lastHelp) {
    return 0;
  }
  std::vector<LanguageLists> languages;
  if (!ReadLanguages(perflib, languages)) return 0;
  for (LanguageLists& lists : languages) {
    lists.counters = WithoutRange(lists.counters, firstCounter, lastCounter);
    lists.helps = WithoutRange(lists.helps, firstHelp, lastHelp);
  }
  if (!WriteLanguages(languages)) return 0;
  if (perflibCounter == lastCounter) {
    WriteDword(perflib, "Last Counter", perflibCounter - 2 * RowCount());
    WriteDword(perflib, "Last Help", perflibHelp - 2 * RowCount());
  }
  zrport::registry::DeleteKey(Hive::kLocalMachine, servicePath);
  return 0;
}
