// What the fuzz targets share: a scratch directory of the process (removed
// at exit) where an input becomes a file the libraries open, and the
// directory of the seeds and bases that the seed maker writes.
#ifndef FUZZFILES_H
#define FUZZFILES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storetest.h"
#include "tempdir.h"

// The scratch directory, made at the first call.
inline const TempDir& Scratch() {
  static TempDir dir;
  return dir;
}

// The input written as the file `name` of the scratch directory; its path.
inline std::string InputFile(const uint8_t* data, size_t size, const std::string& name) {
  const std::string path = Scratch() / name;
  WriteFile(path, std::string(reinterpret_cast<const char*>(data), size));
  return path;
}

// Where the seed maker wrote its files: $ZR_FUZZ_SEEDS, else the build's.
inline std::string SeedDirectory() {
  const char* given = std::getenv("ZR_FUZZ_SEEDS");
  return given != nullptr && *given != 0 ? given : ZR_FUZZ_SEEDS_DIR;
}

#endif
