// The forced switches and the lock-file calls of a base connected to a
// main server in another process, for an enciphered database beside a
// plain one: the client's configuration names a description manager for
// the enciphered database, and each request about it carries the
// description that an open of that name would have read, so that the
// server can open the database for the work (without it the server's
// opening fails with -2630, as any opening without the key). The cipher
// is the built-in module's, named by an empty module name: the server
// takes such a description as given, in an open request as in the
// maintenance requests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "serverchild.h"
#include "zrbaseimpl.h"
#include "zrencdesc.h"
#include "zrlockfile.h"

namespace {

std::string Le(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

// A description file of the cipher module: module, type and key, each
// behind its 32-bit little-endian length.
void WriteDescriptionFile(const std::string& path, const std::string& type, const std::string& key) {
  std::ofstream(path, std::ios::binary) << Le(0) << Le(static_cast<uint32_t>(type.size())) << type
                                        << Le(static_cast<uint32_t>(key.size())) << key;
}

// The dictionary, "db" and "db2" as the server fixture makes them, and the
// database "enc" enciphered with XOR under the key "key"; the server then
// finds them made.
int MakeDatabases(const TempDir& dir) {
  std::string out = InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "maker.cfg") << "";
    setenv("ZRINIFILE", (dir / "maker.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    int result = MakeDatabase(dir.path());
    if (result == 0) {
      ZrClassDict dict;
      ZrBase made;
      result = dict.Connect(ZrString("LOCAL"));
      if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
      if (result == 0) result = made.Connect(ZrString("LOCAL"));
      if (result == 0) result = made.AddEncryptionDesc(ZrString(""), ZrString("XOR"), "key", 3, nullptr);
      if (result == 0) result = made.Create(ZrString((dir / "enc").c_str()), ZrString(""), &dict, nullptr);
      if (result == 0) result = made.Close();
      dict.Close();
    }
    DeinitZARN();
    return N(result);
  });
  std::ofstream(dir / "made") << "";
  if (out != "0") ADD_FAILURE() << out;
  return out == "0" ? 0 : -1;
}

std::string HeldType(ZrBase& base) {
  ZrEncryptionDesc* held = base.GetBaseImpl() != nullptr ? base.GetBaseImpl()->GetEncryptionDesc() : nullptr;
  return held != nullptr && held->GetType().StrGet() != nullptr ? held->GetType().StrGet() : "none";
}

}  // namespace

TEST(RemoteForcedWork, TheRequestsAboutAnEncipheredDatabaseCarryTheConfiguredDescription) {
  TempDir dir;
  ASSERT_EQ(MakeDatabases(dir), 0);
  // The server maps the plain names into the test's directory.
  ServerChild server(dir, "defaultDatabasePath = " + dir.path() + "\n" + kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  WriteDescriptionFile(dir / "enc.desc", "XOR", "key");
  const std::string config = "[databases\\enc]\nuseEncryptionDescManager = m\n"
                             "[databases\\enc\\encryptionDescManager\\m]\ntype = FILE-ENCRYPTION-DESC-MANAGER\n"
                             "encryptionDescFile = " + (dir / "enc.desc") + "\n";
  const ZrString host(("127.0.0.1:" + server.port).c_str());
  std::string out = AsClient(dir, config, [&] {
    std::string text;
    // Each forced switch on a fresh base, the plain database first.
    for (const char* name : {"db", "enc"}) {
      ZrBase base;
      text += std::string(name) + ": connect " + N(base.Connect(host));
      text += " norecovery " + N(base.ForceNoRecovery(ZrString(name)));
      text += " held " + HeldType(base);
      ZrBase other;
      text += " connect " + N(other.Connect(host));
      text += " noreplication " + N(other.ForceDisableReplication(ZrString(name)));
      text += " held " + HeldType(other) + "; ";
    }
    // The enciphered database opened under its plain name, then the
    // information of its lock file. The client finds no lock file under
    // the physical name and asks the server, which opens the database
    // for the read; the description was given up after the close, so the
    // call reads it again. The server keeps no lock files here (-2704).
    ZrClassDict dict;
    ZrBase base;
    int r = dict.Connect(host);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
    if (r == 0) r = base.Connect(host);
    if (r == 0) r = base.Open(ZrString("enc"), 2, &dict, 0);
    text += "enc: open " + N(r);
    text += " held " + HeldType(base);
    text += " close " + N(base.Close());
    base.ClearEncryptionDesc();
    ZrLockFileInfo* info = nullptr;
    text += " lockfile " + N(base.GetLockFileInfo(info));
    text += " held " + HeldType(base);
    delete info;
    dict.Close();
    return text;
  });
  EXPECT_EQ(out,
            "db: connect 0 norecovery 0 held none connect 0 noreplication -2004 held none; "
            "enc: connect 0 norecovery 0 held XOR connect 0 noreplication -2004 held XOR; "
            "enc: open 0 held XOR close 0 lockfile -2704 held XOR")
      << server.Console();
}

// The maintenance requests about the enciphered database carry its
// description as the forced switches do: the server opens it for each
// piece of work, and the database opens through the server afterwards.
TEST(RemoteForcedWork, MaintenanceOfAnEncipheredDatabaseCarriesTheConfiguredDescription) {
  TempDir dir;
  ASSERT_EQ(MakeDatabases(dir), 0);
  ServerChild server(dir, "defaultDatabasePath = " + dir.path() + "\n" + kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  WriteDescriptionFile(dir / "enc.desc", "XOR", "key");
  const std::string config = "[databases\\enc]\nuseEncryptionDescManager = m\n"
                             "[databases\\enc\\encryptionDescManager\\m]\ntype = FILE-ENCRYPTION-DESC-MANAGER\n"
                             "encryptionDescFile = " + (dir / "enc.desc") + "\n";
  const ZrString host(("127.0.0.1:" + server.port).c_str());
  std::string out = AsClient(dir, config, [&] {
    struct Form {
      const char* name;
      int (*call)(ZrBase&);
    } forms[] = {
        {"recover", [](ZrBase& base) { return base.Recover(ZrString("enc"), 0); }},
        {"reindex", [](ZrBase& base) { return base.ReIndex(ZrString("enc"), 0, nullptr); }},
        {"defragment", [](ZrBase& base) { return base.Defragment(ZrString("enc"), 0); }},
        {"reorg", [](ZrBase& base) { return base.Reorg(ZrString("enc"), 0, nullptr); }},
    };
    std::string text;
    for (const Form& form : forms) {
      ZrBase base;
      const int connected = base.Connect(host);
      text += std::string(form.name) + " " + N(connected != 0 ? connected : form.call(base));
      text += " held " + HeldType(base) + "; ";
    }
    ZrClassDict dict;
    ZrBase base;
    int r = dict.Connect(host);
    if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
    if (r == 0) r = base.Connect(host);
    if (r == 0) r = base.Open(ZrString("enc"), 2, &dict, 0);
    text += "open " + N(r);
    text += " close " + N(base.Close());
    dict.Close();
    return text;
  });
  EXPECT_EQ(out,
            "recover 0 held XOR; reindex 0 held XOR; defragment 0 held XOR; reorg 0 held XOR; open 0 close 0")
      << server.Console();
}
