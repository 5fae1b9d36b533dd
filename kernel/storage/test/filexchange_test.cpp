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
    const char* created;  // the reorganisation's new file
    int result;
    const char* after;
    const char* createdAfter;
  } cases[] = {
      // Stopped after the side rename: the new file takes the place while
      // it is there, else the old file comes back.
      {nullptr, "old", "new", 1, "new", "<none>"},
      {nullptr, "old", nullptr, 1, "old", "<none>"},
      // Stopped before the side file's erase: the new file stays.
      {"new", "old", nullptr, 1, "new", "<none>"},
      // No exchange began: a new file beside the data file is not taken.
      {"only", nullptr, "new", 0, "only", "new"},
      {"only", nullptr, nullptr, 0, "only", "<none>"},
      {nullptr, nullptr, nullptr, 0, "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string data = dir / "objects.dat";
    if (c.data != nullptr) Write(data, c.data);
    if (c.side != nullptr) Write(dir / "objects.old", c.side);
    if (c.created != nullptr) Write(dir / "objects.reo", c.created);
    EXPECT_EQ(ZrFinishDataFileExchange(data), c.result);
    EXPECT_EQ(Read(data), c.after);
    EXPECT_EQ(Read(dir / "objects.old"), "<none>");
    EXPECT_EQ(Read(dir / "objects.reo"), c.createdAfter);
  }
  EXPECT_EQ(ZrReorgFileName("/d/objects.dat"), "/d/objects.reo");
  EXPECT_EQ(ZrReorgFileName("/d/base"), "/d/base.reo");
}
