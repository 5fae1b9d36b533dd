// Configuration files: the source that finds a file along the search path
// (ZRINIFILE, the name itself, the directories of ZRPATH, the source's own
// directories), reads it into a tree with the scanner, tells when it has
// changed on disk, and writes a tree back in the same syntax.
#ifndef ZRCFGFILE_H
#define ZRCFGFILE_H

#include <cstdint>
#include <cstdio>

#include "zrconfig.h"

class ZrConfigFileSource : public ZrConfigSource {
 public:
  // Searches the file: state 0 and its absolute path as the file name when
  // found, else state 2 and the name searched. With ZARNDEBUG set one line
  // on the process console tells which file is read.
  explicit ZrConfigFileSource(const ZrString& name = ZrString("zarn.cfg"), const ZrString& directory = ZrString("."),
                              int ignoreEnvironment = 0);
  ~ZrConfigFileSource() override;

  // 1 when the file changed since the last load or save; 0 otherwise, also
  // when it cannot be opened or its time not read.
  int NeedUpdate() override;
  // Reads the file into the tree: 0, or -2753 when the state is neither 0
  // nor 3 (a file found whose last read ended early), the file cannot be
  // opened or its time not read. A header path, key or value longer than
  // the scanner's buffer ends the scan with state 3 (and 0); a full read
  // sets state 0.
  int Load(ZrConfigTree* tree) override;
  // Writes the tree in the file syntax and takes the file's new time: 0, or
  // -2753.
  int Save(ZrConfigTree* tree) override;

 private:
  void Search(int ignoreEnvironment);
  bool TakeTime(FILE* file);

  FILE* file_ = nullptr;  // open only while a load or save runs
  int32_t fileTime_ = 0;  // the file's time at the last load or save
};

// The longest header path, key or value the scanner reads.
const int kZrConfigScanBuffer = 16384;

// Reads the whole file into the tree: 0, or -2754 when a header path, key
// or value is longer than kZrConfigScanBuffer characters, the tuples read
// before it staying in the tree.
int zrcfgscan(FILE* file, ZrConfigMemoryTree* tree);

#endif
