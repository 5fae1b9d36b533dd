// The administration view opening its own base on a real server: the
// open flags reach the base as they do for a local open, the base goes
// with the release, and a base opened without a dictionary gets the one its
// database records.
#include <gtest/gtest.h>

#include <string>

#include "serverchild.h"
#include "zrdbadmin.h"
#include "zrfileinfo.h"

TEST(DatabaseAdministration, AnOwnBaseOnAServerKeepsTheOpenFlags) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string port = server.port;
  const std::string db = dir / "db", dictionary = dir / "dict";
  std::string out = AsClient(dir, "", [&] {
    const ZrString where(("127.0.0.1:" + port).c_str());
    ZrClassDict dict;
    int ready = dict.Connect(where);
    if (ready == 0) ready = dict.Open(ZrString(dictionary.c_str()), 1, nullptr, 0);
    std::string text = "dict=" + N(ready) + " ";
    for (unsigned short flags : {0, 1}) {
      ZrDatabaseAdministration admin;
      const int opened = admin.UseBase(where, ZrString(db.c_str()), 2, flags, &dict);
      text += "flags" + N(flags) + ": open=" + N(opened >= 0 ? 0 : opened);
      ZrBase* base = admin.GetBase();
      if (base == nullptr) return text + " no base";
      text += " owned=" + N(admin.IsOwned()) + " remote=" + N(base->GetCommMode() == ZrCommRemote);
      text += " withFactory=" + N(base->OpenDictWithFactory());
      const int released = admin.ReleaseBase();
      text += " release=" + N(released >= 0 ? 0 : released);
      text += " unbound=" + N(admin.GetBase() == nullptr) + "; ";
    }
    dict.Close();
    // Without a dictionary from the opener the server and the client open
    // the one the database records, on the server the base was connected
    // to; its names reach the base.
    ZrDatabaseAdministration own;
    const int opened = own.UseBase(where, ZrString(db.c_str()), 0, 0, nullptr);
    text += "none: open=" + N(opened >= 0 ? 0 : opened);
    if (own.GetBase() != nullptr) {
      text += std::string(" dictionary=") + (std::string(own.GetDictName().StrGet()).find("dict") != std::string::npos ? "named" : "unnamed");
      ZrFileInfoRootBlock root;
      text += " rootBlock=" + N(own.FileInfo(&root, nullptr) >= 0 ? 0 : -1);
      const int released = own.ReleaseBase();
      text += " release=" + N(released >= 0 ? 0 : released);
    }
    return text;
  });
  EXPECT_EQ(out,
            "dict=0 flags0: open=0 owned=1 remote=1 withFactory=0 release=0 unbound=1; "
            "flags1: open=0 owned=1 remote=1 withFactory=1 release=0 unbound=1; "
            "none: open=0 dictionary=named rootBlock=0 release=0")
      << server.Console();
}
