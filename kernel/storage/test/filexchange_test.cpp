// Tests of the data file's exchange through its side file: the side file's
// name, an exchange that runs through, and the finishing of an exchange
// that stopped with the side file alone, with both files, or with none.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tempdir.h"
#include "zrfilexchange.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "<none>";
  std::string text;
  std::getline(in, text);
  return text;
}

void Write(const std::string& path, const char* text) { std::ofstream(path) << text; }

}  // namespace

TEST(FileExchange, TheSideFileTakesTheExtensionOld) {
  const struct {
    const char* data;
    const char* side;
  } cases[] = {
      {"/d/db/objects.dat", "/d/db/objects.old"},
      {"/d/db/_objects.dat", "/d/db/_objects.old"},
      {"/d/one.file.dat", "/d/one.file.old"},
      {"/d.x/plain", "/d.x/plain.old"},
      {"name", "name.old"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZrSideFileName(c.data), c.side) << c.data;
}

TEST(FileExchange, TheNewFileTakesTheDataFilesNameAndTheSideFileGoes) {
  TempDir dir;
  const std::string data = dir / "objects.dat";
  const std::string created = dir / "objects.reo";
  Write(data, "old");
  Write(created, "new");
  EXPECT_EQ(ZrExchangeDataFile(data, created), 0);
  EXPECT_EQ(Read(data), "new");
  EXPECT_EQ(Read(created), "<none>");
  EXPECT_EQ(Read(dir / "objects.old"), "<none>");
  // A missing new file leaves the data file as it was.
  EXPECT_LT(ZrExchangeDataFile(data, created), 0);
  EXPECT_EQ(Read(data), "new");
  EXPECT_EQ(Read(dir / "objects.old"), "<none>");
}

TEST(FileExchange, AnInterruptedExchangeIsFinished) {
  const struct {
    const char* data;  // null: missing
    const char* side;
    int result;
    const char* after;
  } cases[] = {
      {nullptr, "old", 1, "old"},  // stopped after the side rename: the old file comes back
      {"new", "old", 1, "new"},    // stopped before the side file's erase: the new file stays
      {"only", nullptr, 0, "only"},
      {nullptr, nullptr, 0, "<none>"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string data = dir / "objects.dat";
    if (c.data != nullptr) Write(data, c.data);
    if (c.side != nullptr) Write(dir / "objects.old", c.side);
    EXPECT_EQ(ZrFinishDataFileExchange(data), c.result);
    EXPECT_EQ(Read(data), c.after);
    EXPECT_EQ(Read(dir / "objects.old"), "<none>");
  }
}
