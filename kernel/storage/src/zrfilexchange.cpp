// The crash-safe exchange of a data file through its side file ".old" and
// the finishing of an exchange that a crash interrupted (zrfilexchange.h).
// The store's rename syncs the directories it changed before it returns.
#include "zrfilexchange.h"

#include "blkmaint.h"
#include "bks.h"
#include "zrbaseloc.h"
#include "zrstoragecodes.h"

namespace {

void (*exchangeHook)(int) = nullptr;

void Step(int step) {
  if (exchangeHook != nullptr) exchangeHook(step);
}

bool Exists(const std::string& path) { return bksaccess(path.c_str(), 0) == 0; }

}  // namespace

namespace {

// The file beside `dataFile` with its base name and `extension`.
std::string Sibling(const std::string& dataFile, const char* extension) {
  const size_t separator = dataFile.find_last_of('/');
  const size_t dot = dataFile.find_last_of('.');
  std::string sibling = dataFile;
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) sibling.erase(dot);
  return sibling + "." + extension;
}

}  // namespace

std::string ZrSideFileName(const std::string& dataFile) { return Sibling(dataFile, ZR_SIDE_FILE_EXTENSION); }

std::string ZrReorgFileName(const std::string& dataFile) { return Sibling(dataFile, ZR_REORG_EXTENSION); }

int ZrExchangeDataFile(const std::string& dataFile, const std::string& newFile) {
  const std::string side = ZrSideFileName(dataFile);
  // A side file left by an earlier run is stale only while the data file
  // exists; finish that exchange first.
  int result = ZrFinishDataFileExchange(dataFile);
  if (result < 0) return result;
  if (BlkPartCount(newFile.c_str()) > 1) {
    ZrEraseNewDataFile(newFile);
    return ERR_ZR_MULTI_FILE;
  }
  if (bksrename(dataFile.c_str(), side.c_str()) != 0) return ERR_ZR_FILE_CORRUPT;
  Step(1);
  if (bksrename(newFile.c_str(), dataFile.c_str()) != 0) {
    bksrename(side.c_str(), dataFile.c_str());
    return ERR_ZR_FILE_CORRUPT;
  }
  // Each rename has synced its directory before it returns.
  Step(2);
  Step(3);
  // The new file is in place; a side file that cannot be erased now is
  // erased by the next open.
  bksdelet(side.c_str());
  return 0;
}

void ZrEraseNewDataFile(const std::string& newFile) {
  if (newFile.empty()) return;
  // A file that is no whole block file goes by its name alone.
  if (BlkErase(newFile.c_str()) != 0) bksdelet(newFile.c_str());
}

int ZrFinishDataFileExchange(const std::string& dataFile) {
  const std::string side = ZrSideFileName(dataFile);
  if (side == dataFile || !Exists(side)) return 0;
  if (Exists(dataFile)) return bksdelet(side.c_str()) == 0 ? 1 : ERR_ZR_FILE_CORRUPT;
  // Stopped between the renames. The exchange starts only once the new
  // file of the reorganisation is complete and closed, and the database's
  // index trees were rebuilt over its records: when it is still there it
  // takes the data file's name; without it the old file comes back.
  const std::string created = ZrReorgFileName(dataFile);
  if (created != dataFile && Exists(created)) {
    if (bksrename(created.c_str(), dataFile.c_str()) != 0) return ERR_ZR_FILE_CORRUPT;
    bksdelet(side.c_str());
    return 1;
  }
  return bksrename(side.c_str(), dataFile.c_str()) == 0 ? 1 : ERR_ZR_FILE_CORRUPT;
}

void ZrSetFileExchangeHook(void (*hook)(int step)) { exchangeHook = hook; }
