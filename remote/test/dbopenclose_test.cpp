// The opening and closing of a client's database on a server on
// 127.0.0.1 as the table of opened databases sees it: the open mode that a
// change leaves registered for the client's later close.
#include <gtest/gtest.h>

#include <string>

#include "servtest.h"

namespace {

const char kServer[] = "enableNativeAuth = 0\n";

int OpenIn(RawClient& raw, const TempDir& dir, uint16_t mode, int16_t& id) {
  ZrString physical, dict((dir / "dict").c_str());
  return raw.Client().OpenDatabase(ZrString((dir / "db").c_str()), id, mode, physical, 0, 0, &dict, nullptr);
}

}  // namespace

// A reader that changes its mode to read with the bit that only changes
// the name mapping (0x400) and leaves: the writer that stays keeps the
// database from an exclusive writer as before.
TEST(DatabaseOpenClose, AChangedModeIsTheOneTheCloseGivesBack) {
  for (const uint16_t changed : {ZR_MODE_RD, static_cast<uint16_t>(ZR_MODE_RD | ZR_MODE_MAP_BIT)}) {
    SCOPED_TRACE(changed);
    std::string out = WithServer(kServer, [&](ZrMainServer& server, const TempDir& dir) {
      RawClient writer, reader, exclusive;
      int16_t w = -1, r = -1, e = -1;
      std::string text = N(writer.Connect(server)) + N(reader.Connect(server)) + N(exclusive.Connect(server));
      text += " writer=" + N(OpenIn(writer, dir, ZR_MODE_RDWR, w));
      text += " reader=" + N(OpenIn(reader, dir, ZR_MODE_RD, r));
      text += " change=" + N(reader.Client().ChangeOpenMode(r, changed));
      text += " close=" + N(reader.Client().CloseDatabase(r));
      text += " exclusive=" + N(OpenIn(exclusive, dir, ZR_MODE_EXCL_WR, e));
      text += " count=" + N(server.DBMgr()->GetOpenCount(w));
      return text;
    });
    EXPECT_EQ(out, "000 writer=0 reader=0 change=0 close=0 exclusive=-2032 count=1");
  }
}
