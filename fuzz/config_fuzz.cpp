// The configuration file loader over any file: the file read into its
// tree, then every tuple of every section (a few levels deep) looked up
// through the configuration as string, boolean and number, which expands
// its "$(name)" references.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzfiles.h"
#include "zrconfig.h"

namespace {

const int kDepth = 4;  // section levels walked
const int kMostTuples = 200;  // tuples looked up per section

// The section path of `names`, ended by an empty string; null at the top.
const ZrString* PathOf(const std::vector<ZrString>& names, std::vector<ZrString>& path) {
  path = names;
  path.push_back(ZrString());
  return names.empty() ? nullptr : path.data();
}

void Walk(ZrConfig& config, ZrConfigTree* tree, std::vector<ZrString>& names, int& budget) {
  std::vector<ZrString> buffer;
  const ZrString* path = PathOf(names, buffer);
  int tuples = 0;
  if (tree->GetTupleNumber(path, tuples) == 0) {
    for (int i = 0; i < tuples && i < kMostTuples && budget > 0; ++i, --budget) {
      ZrString key, raw, value;
      if (tree->GetTuple(path, i, key, raw) != 0) continue;
      config.Get(key, value, path);
      unsigned short flag = 0;
      config.Get(key, flag, path);
      int32_t number = 0;
      config.Get(key, number, path);
    }
  }
  int children = 0;
  if (static_cast<int>(names.size()) >= kDepth || tree->GetChildNumber(path, children) != 0) return;
  for (int i = 0; i < children && budget > 0; ++i, --budget) {
    ZrString name;
    if (tree->GetChildName(path, i, name) != 0) continue;
    names.push_back(name);
    Walk(config, tree, names, budget);
    names.pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The file is named exactly; the search reads no environment.
  unsetenv("ZRINIFILE");
  unsetenv("ZRPATH");
  unsetenv("ZARNDEBUG");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputFile(data, size, "zarn.cfg");
  ZrConfig config{ZrString(path.c_str())};
  ZrConfigTree* tree = config.GetConfigTree(static_cast<ZrConfigSource*>(nullptr));
  if (tree == nullptr) return 0;
  std::vector<ZrString> sections;
  int budget = 2000;
  Walk(config, tree, sections, budget);
  return 0;
}
