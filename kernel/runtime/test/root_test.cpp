// Tests of the process root: sharing bases by server and name with link
// counts, the path rule of the search, names that differ only in case,
// hidden bases, the entries a removed base leaves, reserved bases, the
// transaction-resource list, the current transaction, extractors, the
// backend of a server name and the callbacks.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "capture.h"
#include "kernelstandins.h"
#include "sessionstandins.h"
#include "testconfig.h"
#include "zrconsole.h"
#include "zrextcontext.h"
#include "zrinit.h"
#include "zrkeyext.h"
#include "zrlogin.h"
#include "zrprocess.h"
#include "zrthrmgr.h"
#include "zrtls.h"

// The platform's own shut-down of the process console (of its start code).
void ZrDestroyProcessConsole();

namespace {

// Captures what the process console writes.
class ConsoleText : public _smp_io {
 public:
  // A negative length marks zero-terminated text, which is measured here; otherwise exactly length
  // characters are taken, whether or not a zero byte lies among them.
  void writeOutput(const char* text, int length) override {
    text_.append(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  }
  void writeOutput(const ZrString& text) override { text_ += text.StrGet(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Installs a capturing console for the test and puts the process console
// back as it was when the test ends: the one before, or none, as the
// platform's own shut-down leaves it.
class ConsoleCapture {
 public:
  // Console() installs the new console and returns the one it replaces, so a single expression
  // both switches and remembers. A null result means that there was no console before, which the
  // destructor has to treat differently.
  ConsoleCapture() : text(new ConsoleText), previous_(Console(new smp_io(text))) {}
  // With an earlier console, Console(previous_) puts it back and returns the capturing one, which
  // is deleted here. Without one there is nothing to put back, so the process console is shut down
  // instead of leaving the capture installed for later tests.
  ~ConsoleCapture() {
    if (previous_ != nullptr) delete Console(previous_);
    else ZrDestroyProcessConsole();
  }
  // A copy would run the destructor's exchange a second time: Console(previous_) would then return
  // the console just put back, and that one would be deleted.
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Has to stay declared before previous_: members are initialised in declaration order, and the
  // initialiser of previous_ wraps this pointer in the new smp_io.
  ConsoleText* const text;

 private:
  smp_io* const previous_;
};

}  // namespace

// Both calls return the new link count. The opened object starts with one link, two GetBase calls
// raise it to 2 and 3, and three UngetBase calls give 2, 1 and 0. The object comes from new
// because the last of these deletes it.
TEST(Root, GetBaseSharesByNameWithLinkCounts) {
  RootScope root;
  ZrBase* shown = nullptr;
  auto* made = new TestBase;
  ASSERT_EQ(made->Connect(""), 0);
  ASSERT_EQ(made->Open("db", 2, nullptr, 0), 0);
  EXPECT_EQ(root->GetBase("", "db", shown, 2, nullptr), 2);
  EXPECT_EQ(shown, made);
  // The empty server name and "LOCAL" mean the same server, so this finds the same entry and adds
  // a link instead of opening a second base.
  EXPECT_EQ(root->GetBase("LOCAL", "db", shown, 2, nullptr), 3);
  EXPECT_EQ(root->UngetBase(made), 2);
  EXPECT_EQ(root->UngetBase(made), 1);
  EXPECT_EQ(made->closes, 0);
  EXPECT_EQ(root->UngetBase(made), 0);  // closed, disconnected and deleted
  EXPECT_EQ(root->UngetBase(nullptr), 0);
  // Asked by name, since made points to a deleted object by now.
  EXPECT_EQ(root->IsOpen(ZrString("db"), nullptr), 0);
}

TEST(Root, GetBaseOfAMissingDatabase) {
  RootScope root;
  ZrBase* base = nullptr;
  // The open's error, the object handed out disconnected.
  EXPECT_EQ(root->GetBase("", "/nonexistent-zr-test/db", base, 2, nullptr), -2031);
  // GetBase hands out the object it made even though its open failed. The caller owns it then and
  // has to delete it, as the test does below.
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->GetState(), ZrBaseUnconnected);
  delete base;
  // A root that is not the process root answers as before the start.
  ZrRoot other(nullptr);
  EXPECT_EQ(other.GetBase("", "db", base, 2, nullptr), -2063);
}

TEST(Root, SearchComparesPathsWithoutTheObjectsComponent) {
  // The options change the comparison: with 2 the case of letters is ignored, with 0 it counts,
  // and the row with 1 also drops "_objects.dat". A slash or a backslash may stand before the
  // dropped component. It is dropped at the end of a path, so "/data/objects/db" stays whole,
  // while "objects.dat" alone shrinks to the empty path.
  struct Case { const char* a; const char* b; int options; bool same; } cases[] = {
      {"/data/db", "/data/db/objects.dat", 0, true},
      {"/data/db", "/data/db\\objects", 0, true},
      {"/data/db", "/DATA/DB/OBJECTS.DAT", 2, true},
      {"/data/db", "/DATA/DB", 0, false},
      {"/data/db", "/data/db/_objects.dat", 1, true},
      {"/data/db", "/data/other/objects.dat", 0, false},
      {"objects.dat", "", 0, true},
      {"/data/objects/db", "/data/objects/db", 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZrSameDatabasePath(c.a, c.b, c.options), c.same) << c.a << " | " << c.b;

  RootScope root;
  auto* made = new TestBase;
  // Gives the entry a path, so that the search below can succeed by path where the name does not
  // match.
  made->SetPhysicalName("/data/db");
  ASSERT_EQ(made->Connect(""), 0);
  ASSERT_EQ(made->Open("db", 2, nullptr, 0), 0);
  ZrBase* found = nullptr;
  ZrString path("/data/db/objects.dat");
  // The name "other" matches nothing; the entry is found because "/data/db/objects.dat" without
  // its last component equals the physical name "/data/db".
  EXPECT_EQ(root->GetBaseList().Find("", "other", ZR_KIND_DATABASE, &found, &path), 0);
  EXPECT_EQ(found, made);
  // A matching name is not enough: the kind of the entry and the server have to agree as well.
  // Here the kind differs, in the next call the server, and both give -502, not found.
  EXPECT_EQ(root->GetBaseList().Find("", "db", ZR_KIND_DICTIONARY, &found), -502);
  EXPECT_EQ(root->GetBaseList().Find("elsewhere", "db", ZR_KIND_DATABASE, &found), -502);
  root->UngetBase(made);
}

// Names are file names, compared as the file system does: a database
// whose name or physical name differs from an open one's only in case is
// another database, found by neither search and never shared.
TEST(Root, NamesThatDifferOnlyInCaseAreOtherDatabases) {
  RootScope root;
  auto* made = new TestBase;
  ASSERT_EQ(made->Connect(""), 0);
  ASSERT_EQ(made->Open("/data/DB", 2, nullptr, 0), 0);
  struct Case { const char* name; const char* physical; int result; } cases[] = {
      {"/data/DB", nullptr, 0},
      {"/data/db", nullptr, -502},
      {"/DATA/DB", nullptr, -502},
      {"other", "/data/DB/objects.dat", 0},
      {"other", "/data/db/objects.dat", -502},
      {"other", "/data/db", -502},
  };
  for (const Case& c : cases) {
    ZrBase* found = nullptr;
    const ZrString physical(c.physical != nullptr ? c.physical : "");
    const ZrString* given = c.physical != nullptr ? &physical : nullptr;
    EXPECT_EQ(root->GetBaseList().Find("", c.name, ZR_KIND_DATABASE, &found, given), c.result)
        << c.name << " | " << (c.physical != nullptr ? c.physical : "-");
    EXPECT_EQ(found, c.result == 0 ? made : nullptr) << c.name;
  }
  // The other database is opened on its own (and, missing, fails); the open
  // one keeps its single link.
  ZrBase* other = nullptr;
  EXPECT_EQ(root->GetBase("", "/data/db", other, 2, nullptr), -2031);
  EXPECT_NE(other, made);
  if (other != made) delete other;
  EXPECT_EQ(root->UngetBase(made), 0);
}

// The base is in the list, but a search with its right server, name and kind gives -502. The state
// of the entry keeps it out, not its absence.
TEST(Root, HiddenBasesAreNeverShared) {
  RootScope root;
  auto* hidden = new TestBase;
  // Set before the open, which makes the list entry whose state is checked below.
  hidden->hidden = true;
  ASSERT_EQ(hidden->Connect(""), 0);
  ASSERT_EQ(hidden->Open("db", 2, nullptr, 0), 0);
  EXPECT_EQ(root->GetBaseList().First()->state, ZrBaseHidden);
  ZrBase* found = nullptr;
  EXPECT_EQ(root->GetBaseList().Find("", "db", ZR_KIND_DATABASE, &found), -502);
  // Giving the base back goes by pointer, so it works although the search by name does not find
  // the base.
  root->UngetBase(hidden);
}

TEST(Root, AddAndRemoveBaseEntries) {
  RootScope root;
  ConsoleCapture capture;
  ConsoleText* text = capture.text;
  // A local object, so the test takes it out with RemoveBase. UngetBase would delete it when its
  // last link goes.
  TestBase base;
  ASSERT_EQ(base.Connect(""), 0);
  ASSERT_EQ(base.Open("db", 2, nullptr, 0), 0);
  ZrLinkedListItem* entry = nullptr;
  // The open has entered the base already, so adding it again is refused as a duplicate and the
  // count stays at 1.
  EXPECT_EQ(root->AddBase(&base, &entry), -2052);
  EXPECT_EQ(root->GetBaseList().GetCount(), 1);
  EXPECT_EQ(root->RemoveBase(&base), 0);
  // The first removal cleared the entry, so the same pointer is no longer found; null is answered
  // with the same -502.
  EXPECT_EQ(root->RemoveBase(&base), -502);
  EXPECT_EQ(root->RemoveBase(nullptr), -502);
  // The count covers entries that hold a base. It is 0 here although First() still returns the
  // cleared entry.
  EXPECT_EQ(root->GetBaseList().GetCount(), 0);
  // With destroyHandleItems off the entry stays, cleared.
  ZrBaseListEntry* kept = root->GetBaseList().First();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->base, nullptr);
  EXPECT_EQ(kept->state, ZrBaseDeleted);
  EXPECT_EQ(root->ShowLinkCounts(), 0);
  EXPECT_NE(text->Text().find("*** Linkcounts for bases: ****************\n"), std::string::npos);
  EXPECT_NE(text->Text().find("deleted  :  NULL "), std::string::npos) << text->Text();

  // A server-side base, or destroyHandleItems on, frees the entry.
  TestBase server;
  server.commMode = ZrCommServer;
  server.Connect("");
  server.Open("s", 2, nullptr, 0);
  root->RemoveBase(&server);
  // This is a process-wide setting reached by reference. It is put back to 0 after the removal, or
  // later tests would find entries freed that they expect to be kept.
  ZrDestroyHandleItems() = 1;
  TestBase freed;
  freed.Connect("");
  freed.Open("f", 2, nullptr, 0);
  root->RemoveBase(&freed);
  ZrDestroyHandleItems() = 0;
  int entries = 0;
  // Walks the list instead of using GetCount(), which leaves out cleared entries. The one expected
  // is the entry kept from the first base; those of server and freed are gone.
  for (ZrBaseListEntry* at = root->GetBaseList().First(); at != nullptr; at = ZrBaseList::Next(at))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Root, ShowLinkCountsOfAnOpenBase) {
  RootScope root;
  ConsoleCapture capture;
  ConsoleText* text = capture.text;
  TestBase base;
  base.SetPhysicalName("/p/db");
  base.Connect("LOCAL");
  base.Open("db", 2, nullptr, 0);
  root->ShowLinkCounts();
  // The line is compared with its exact spacing, so a change to the print format has to be made
  // here too.
  EXPECT_NE(text->Text().find("opened   :  opened=1 logical= db physical= /p/db B  server= LOCAL \n"),
            std::string::npos)
      << text->Text();
  // The base is destroyed before root, so its entry has to be cleared while the object still
  // exists.
  root->RemoveBase(&base);
}

// A reservation goes by the names of a base, not by its object, and none of these bases is
// connected or open. The same path is refused under another logical name, and the same logical
// name is refused without a path.
TEST(Root, ReservedBases) {
  RootScope root;
  TestBase a;
  a.SetPhysicalName("/p/a");
  a.SetLogicalName("a");
  TestBase samePath;
  samePath.SetPhysicalName("/p/a");
  samePath.SetLogicalName("a2");
  TestBase other;
  other.SetPhysicalName("/p/b");
  other.SetLogicalName("b");
  TestBase sameName;
  sameName.SetLogicalName("b");
  EXPECT_EQ(root->LockBase(&a), 0);
  EXPECT_EQ(root->LockBase(&samePath), -2032);
  EXPECT_EQ(root->IsBaseLocked(&samePath), 1);
  EXPECT_EQ(root->IsBaseLocked(&other), 0);
  // Nothing is reserved under the path or name of this base, so there is nothing to release.
  EXPECT_EQ(root->UnlockBase(&other), -2005);
  // Releases the reservation made through a: the equal path is enough, and a itself then counts as
  // free.
  EXPECT_EQ(root->UnlockBase(&samePath), 0);
  EXPECT_EQ(root->IsBaseLocked(&a), 0);
  EXPECT_EQ(root->LockBase(&other), 0);
  EXPECT_EQ(root->LockBase(&sameName), -2032);
  EXPECT_EQ(root->UnlockBase(&other), 0);
}

TEST(Root, TransactionResources) {
  RootScope root;
  StandInBase base;
  StandInResource resource(&base);
  ZrTransResListItem* item = nullptr;
  EXPECT_EQ(root->AddTransRes(&resource, &item), 0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(root->GetTransResListItem(&resource), item);
  // Starts as a non-null marker that is not dereferenced, so the null found afterwards proves that
  // the refused call cleared its output.
  ZrTransResListItem* second = reinterpret_cast<ZrTransResListItem*>(1);
  EXPECT_EQ(root->AddTransRes(&resource, &second), -2052);
  EXPECT_EQ(second, nullptr);
  root->IncrementNumTransactions();
  EXPECT_EQ(root->GetNumTransactions(), 1);
  // The handle refers to the list item, not to the resource. That is why it can notice later that
  // the resource has been removed.
  ZrTransactionResourceHandle handle(item);
  EXPECT_EQ(handle.GetTransactionResource(), &resource);
  // A resource without an item of its own: handles assigned from it take
  // the root's item and compare equal; a null resource empties a handle.
  ZrTransactionResourceHandle first, again, empty;
  first = &resource;
  again = &resource;
  EXPECT_EQ(first.GetTransactionResource(), &resource);
  EXPECT_EQ(first == again, 1);
  EXPECT_EQ(first == empty, 0);
  again = static_cast<ZrTransactionResource*>(nullptr);
  EXPECT_EQ(again == empty, 1);
  // Removing the resource also takes back the transaction counted above: the number goes from 1 to
  // 0.
  EXPECT_EQ(root->RemoveTransRes(&resource, 0), 0);
  EXPECT_EQ(root->GetNumTransactions(), 0);
  // Kept, cleared: the handles find nothing.
  EXPECT_EQ(handle.GetTransactionResource(), nullptr);
  EXPECT_EQ(handle.GetTransaction(), nullptr);
  EXPECT_EQ(first.GetBase(), nullptr);
  EXPECT_EQ(first.GetTransactionResource(), nullptr);
  EXPECT_EQ(root->RemoveTransRes(&resource, 0), -502);
  EXPECT_EQ(root->RemoveTransRes(nullptr, 0), -502);
  // The two refused removals have not lowered the count below 0.
  EXPECT_EQ(root->GetNumTransactions(), 0);
  EXPECT_EQ(root->TransactionIsValid(nullptr), 0);
}

// A handle read again and again answers from what the thread read last
// only while nothing changed: a resource that another thread removed is
// gone for it too, as is one that a later resource replaced.
TEST(Root, AHandleReadJustBeforeFindsNoResourceRemovedSince) {
  RootScope root;
  StandInBase base;
  StandInResource resource(&base), other(&base);
  ASSERT_EQ(root->AddTransRes(&resource, nullptr), 0);
  ASSERT_EQ(root->AddTransRes(&other, nullptr), 0);
  ZrTransactionResourceHandle handle, otherHandle;
  handle = &resource;
  otherHandle = &other;
  ZrTransaction* transaction = nullptr;
  ASSERT_EQ(handle.GetTransactionResource(transaction), &resource);
  ASSERT_EQ(handle.GetTransactionResource(), &resource);
  std::thread([&] { EXPECT_EQ(root->RemoveTransRes(&resource, 0), 0); }).join();
  EXPECT_EQ(handle.GetTransactionResource(), nullptr);
  EXPECT_EQ(handle.GetTransactionResource(transaction), nullptr);
  EXPECT_EQ(transaction, nullptr);
  EXPECT_EQ(handle.GetTransaction(), nullptr);
  // A removal of another resource leaves a handle's own in place.
  EXPECT_EQ(otherHandle.GetTransactionResource(), &other);
  StandInResource third(&base);
  ASSERT_EQ(root->AddTransRes(&third, nullptr), 0);
  ASSERT_EQ(root->RemoveTransRes(&third, 0), 0);
  EXPECT_EQ(otherHandle.GetTransactionResource(), &other);
  EXPECT_EQ(root->RemoveTransRes(&other, 0), 0);
  EXPECT_EQ(otherHandle.GetTransactionResource(), nullptr);
}

// A handle never reads an item the root's list freed: not when the
// resource left with destroyHandleItems on, not when a later resource's
// item took its place in memory, and not after the root itself is gone.
TEST(Root, AHandleWhoseItemWasFreedFindsNoResource) {
  struct Case {
    const char* what;
    unsigned short destroy;
  } cases[] = {
      {"items kept", 0},
      {"destroyHandleItems on", 1},
  };
  for (const Case& c : cases) {
    RootScope root;
    ZrDestroyHandleItems() = c.destroy;
    StandInBase base;
    ZrTransactionResourceHandle handle;
    {
      StandInResource gone(&base);
      ASSERT_EQ(root->AddTransRes(&gone, nullptr), 0);
      handle = &gone;
      ASSERT_EQ(handle.GetTransactionResource(), &gone) << c.what;
      ASSERT_EQ(root->RemoveTransRes(&gone, 0), 0);
      EXPECT_EQ(handle.GetTransactionResource(), nullptr) << c.what;
      EXPECT_EQ(handle.GetTransaction(), nullptr) << c.what;
      EXPECT_EQ(handle.GetBase(), nullptr) << c.what;
    }
    // Later resources get items of their own, in memory the freed one may
    // have left: the old handle finds none of them.
    std::vector<std::unique_ptr<StandInResource>> later;
    for (int i = 0; i < 4; ++i) {
      later.emplace_back(new StandInResource(&base));
      ASSERT_EQ(root->AddTransRes(later.back().get(), nullptr), 0);
      EXPECT_EQ(handle.GetTransactionResource(), nullptr) << c.what << " " << i;
      ZrTransactionResourceHandle fresh;
      fresh = later.back().get();
      EXPECT_EQ(fresh.GetTransactionResource(), later.back().get()) << c.what << " " << i;
    }
    for (auto& resource : later) EXPECT_EQ(root->RemoveTransRes(resource.get(), 0), 0);
    ZrDestroyHandleItems() = 0;
  }
  // The root's list goes with the root: a handle taken before finds nothing,
  // also once another root lists a resource.
  ZrTransactionResourceHandle outlived;
  {
    RootScope root;
    StandInBase base;
    StandInResource resource(&base);
    ASSERT_EQ(root->AddTransRes(&resource, nullptr), 0);
    outlived = &resource;
    ASSERT_EQ(outlived.GetTransactionResource(), &resource);
  }
  EXPECT_EQ(outlived.GetTransactionResource(), nullptr);
  RootScope again;
  StandInBase base;
  StandInResource other(&base);
  ASSERT_EQ(again->AddTransRes(&other, nullptr), 0);
  EXPECT_EQ(outlived.GetTransactionResource(), nullptr);
  EXPECT_EQ(outlived.GetTransaction(), nullptr);
  EXPECT_EQ(again->RemoveTransRes(&other, 0), 0);
}

TEST(Root, CurrentTransactionFollowsTheBehaviour) {
  RootScope root;
  // Made-up addresses that serve as distinct values; the test does not dereference them.
  auto* one = reinterpret_cast<ZrTransaction*>(0x1000);
  auto* two = reinterpret_cast<ZrTransaction*>(0x2000);
  // Written straight into the thread's storage, because SetCurrentTransaction changes nothing
  // under behaviour 0 and could not set up the starting value.
  ZrTLS::GetThreadLocalStorage()->currentTransaction = one;
  EXPECT_EQ(root->SetCurrentTransaction(two), nullptr);  // behaviour 0: nothing done
  EXPECT_EQ(root->CurrentTransaction(), one);
  root->SetTransactionBehavior(ZrMultipleTransactions);
  // With multiple transactions the call stores the new value and returns the one it replaces,
  // which lets a caller restore it.
  EXPECT_EQ(root->SetCurrentTransaction(two), one);
  EXPECT_EQ(root->CurrentTransaction(), two);
  // Clears the made-up pointer, which would otherwise stay in this thread's storage for later
  // tests.
  root->SetCurrentTransaction(nullptr);
}

// Names are unique in the list, so a second extractor called "generic" gives -2052. Removal goes
// by object: sameName was not entered, so it gives -2005 although an entry has its name.
TEST(Root, IndexExtractors) {
  RootScope root;
  ZrIndexKeyExtractor a("generic");
  ZrIndexKeyExtractor sameName("generic");
  ZrIndexKeyExtractor b("other");
  EXPECT_EQ(root->AppendIndexExtractor(a), 0);
  EXPECT_EQ(root->AppendIndexExtractor(sameName), -2052);
  EXPECT_EQ(root->AppendIndexExtractor(b), 0);
  EXPECT_EQ(root->GetIndexExtractor("generic"), &a);
  EXPECT_EQ(root->GetIndexExtractor("none"), nullptr);
  EXPECT_EQ(root->GetExtractorList().GetCount(), 2u);
  EXPECT_EQ(root->RemoveIndexExtractor(sameName), -2005);
  EXPECT_EQ(root->RemoveIndexExtractor(a), 0);
  EXPECT_EQ(root->GetIndexExtractor("generic"), nullptr);
  EXPECT_EQ(ZrIndexKeyExtractor::Create("none"), nullptr);
  // Create makes a new object by name and does not need the root's list, from which "generic" has
  // just been removed. The caller deletes the result.
  ZrIndexKeyExtractor* made = ZrIndexKeyExtractor::Create("generic");
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetName().StrGet(), "generic");
  delete made;
}

TEST(Root, BackendTypes) {
  TestConfig config;
  config.Set("servers\\ora", "name", "Oracle$dbhost");
  config.Set("servers\\db2", "name", "db2@host");
  config.Set("servers\\ms", "name", "MSSQL$host");
  config.Set("servers\\native", "name", "ZARN$host");
  config.Set("servers\\nativeLocal", "name", "ZARN$LOCAL");
  config.Set("servers\\odd", "name", "other$host");
  PublishedConfig published(&config);
  RootScope root;
  // A server text is first replaced by its configured name, then the protocol before "$" or "@"
  // decides, without regard to case. "nativeLocal" becomes ZARN$LOCAL and counts as local, 0x01,
  // while ZARN with another host gives 0x03, as does a plain host name. An unknown protocol gives
  // 0.
  struct Case { const char* server; int backend; } cases[] = {
      {"", 0x01},    {"LOCAL", 0x01},   {"ora", 0x28},  {"db2", 0x18},       {"ms", 0x48},
      {"native", 0x03}, {"nativeLocal", 0x01}, {"odd", 0}, {"plainhost", 0x03}, {"ORACLE$h", 0x28}};
  for (const Case& c : cases) EXPECT_EQ(root->GetBackendType(c.server), c.backend) << c.server;
}

TEST(Root, ServerAndNameMapping) {
  TestConfig config;
  config.Set("servers\\alias", "name", "realhost");
  config.Set("servers\\alias", "service", "9000");
  config.Set("servers\\empty", "name", "");
  config.Set("databases\\db", "name", "stored/db");
  config.Set("schemata\\dict", "name", "/abs/dict");
  config.Set("", "defaultDatabasePath", "/base");
  PublishedConfig published(&config);
  ZrString physical, qualified;
  // The alias is replaced by its configured name; its service is appended for the qualified form,
  // giving "realhost:9000".
  _ZrBaseMapServerToPhysical("alias", physical, qualified);
  EXPECT_STREQ(physical.StrGet(), "realhost");
  EXPECT_STREQ(qualified.StrGet(), "realhost:9000");
  // A section whose name is empty stands for the local server, as the empty text does.
  _ZrBaseMapServerToPhysical("empty", physical, qualified);
  EXPECT_STREQ(qualified.StrGet(), "LOCAL");
  _ZrBaseMapServerToPhysical("", physical, qualified);
  EXPECT_STREQ(physical.StrGet(), "LOCAL");
  _ZrBaseMapServerToPhysical("host", physical, qualified);
  EXPECT_STREQ(qualified.StrGet(), "host");

  ZrString name, mapped;
  // The stored name is relative, so the default path goes before it: "/base" and "stored/db" give
  // "/base/stored/db". The next call suppresses this with a flag.
  _ZrBaseMapLogicalToPhysical("db", name, mapped, ZrCommLocal, 0, "ZARN");
  EXPECT_STREQ(mapped.StrGet(), "/base/stored/db");
  _ZrBaseMapLogicalToPhysical("db", name, mapped, ZrCommLocal, ZR_MAP_NO_DEFAULT_PATH, "ZARN");
  EXPECT_STREQ(mapped.StrGet(), "stored/db");
  // The dictionary flag makes the lookup use the "schemata" section instead of "databases". The
  // name found is absolute, so no default path is added.
  _ZrBaseMapLogicalToPhysical("dict", name, mapped, ZrCommLocal, ZR_MAP_DICTIONARY, "ZARN");
  EXPECT_STREQ(mapped.StrGet(), "/abs/dict");
  _ZrBaseMapLogicalToPhysical("db", name, mapped, ZrCommRemote, 0, "ZARN");
  EXPECT_STREQ(mapped.StrGet(), "db");  // a native server maps nothing on the client
  _ZrBaseMapLogicalToPhysical("db", name, mapped, ZrCommRemote, 0, "gateway");
  EXPECT_STREQ(mapped.StrGet(), "/base/stored/db");
}

TEST(Root, CallbacksAndSmallOperations) {
  RootScope root;
  ZrString user, password, server, name;
  // No terminal here: the default login function gives up.
  auto answer = [](ZrString& u, ZrString&, int flag) {
    u = "fn";
    return flag + 10;
  };
  ZrRoot::UserNameFunction previous = root->SetUserNameFunction(answer);
  EXPECT_EQ(previous, &ZrLoginDialogFunction);
  // The result is the function's own: flag 1 plus 10 gives 11.
  EXPECT_EQ(root->CallLoginFunc(user, password, 1, nullptr), 11);
  struct Login : ZrLogin {
    int Callback(ZrString& u, ZrString&, int code, const ZrBaseDesc*) override {
      u = "object";
      return code;
    }
  } login;
  EXPECT_EQ(root->RegisterLoginCallback(&login), nullptr);
  // The registered object takes precedence over the function set before it: the code 5 comes back
  // and the user is "object", not "fn".
  EXPECT_EQ(root->CallLoginFunc(user, password, 5, nullptr), 5);
  EXPECT_STREQ(user.StrGet(), "object");
  EXPECT_EQ(root->CallRepairLink(server, name, -1), 6);
  EXPECT_EQ(root->MapName("a", "b", name), -2996);
  EXPECT_EQ(root->AddLink(nullptr), -2002);
  ZrString schema("s");
  EXPECT_EQ(root->AddSchemaWithLoadedFactory(schema), 0);
  // Adding a schema a second time succeeds, so callers need not check first.
  EXPECT_EQ(root->AddSchemaWithLoadedFactory(schema), 0);
  EXPECT_EQ(root->HasSchemaWithLoadedFactory("s"), 1);
  EXPECT_EQ(root->HasSchemaWithLoadedFactory("t"), 0);
  EXPECT_EQ(root->GetAssoc(), nullptr);
  root->SetFlags(ZrRoot::kUseFactories);
  EXPECT_NE(root->GetAssoc(), nullptr);  // the kernel's own empty association
  EXPECT_STREQ(root->GetDefaultClientName().StrGet(), "client");
}

// The root is destroyed while its bases still have links, three on the dictionary and one on the
// base. The test deletes neither, so the root's end has to.
TEST(Root, TheRootClosesItsBasesAtItsEnd) {
  {
    RootScope root;
    auto* dictionary = new TestDict;
    dictionary->Connect("");
    dictionary->Open("dict", 1, nullptr, 0);
    auto* base = new TestBase;
    base->Connect("");
    base->Open("db", 2, nullptr, 0);
    ZrClassDict* found = nullptr;
    EXPECT_EQ(root->GetDictionary("", "dict", 0, found), 2);
    EXPECT_EQ(found, dictionary);
    EXPECT_EQ(root->GetDictionary("", "dict", 1, found), -7002);  // the link is taken all the same
    // One link from the open and two from the GetDictionary calls, the refused one included.
    EXPECT_EQ(dictionary->GetLinkCount(), 3);
  }
  // Nothing is left behind (AddressSanitizer reports what is).
}

TEST(Root, WorkspacesNeedTheirParent) {
  RootScope root;
  TestBase parent;
  parent.Connect("");
  parent.Open("parent", 2, nullptr, 0);
  auto* made = new TestWorkspace(&parent);
  made->Connect("");
  made->Open("ws", 2, nullptr, 0);
  ZrWorkspace* found = nullptr;
  EXPECT_EQ(root->GetWorkspace(&parent, "", "ws", found), 2);
  EXPECT_EQ(found, made);
  TestBase stranger;
  // The name matches, but the parent does not. Unlike the refused GetDictionary above, this takes
  // no link: the two UngetWorkspace calls still give 1 and 0.
  EXPECT_EQ(root->GetWorkspace(&stranger, "", "ws", found), -2403);
  EXPECT_EQ(root->UngetWorkspace(made), 1);
  EXPECT_EQ(root->UngetWorkspace(made), 0);
  // The workspace has gone by now, so its parent can leave the list before it is destroyed.
  root->RemoveBase(&parent);
}

TEST(Root, LocksOfTheProcessThreadManager) {
  ZrThreadMgr manager(nullptr, 9, 0);
  // Set before the root is made and reset after the inner block has ended it, so the root finds
  // the manager in place for its whole life.
  ZrProcessThreadMgr() = &manager;
  {
    RootScope root;
    TestBase base;
    base.Connect("");
    base.Open("db", 2, nullptr, 0);
    ZrBase* found = nullptr;
    EXPECT_EQ(root->GetBase("", "db", found, 2, nullptr), 2);
    EXPECT_EQ(root->IsOpen("", "db", nullptr), 1);
    EXPECT_EQ(root->IsOpen(ZrString("db"), ZR_KIND_DICTIONARY, nullptr), 0);
    root->BeginCriticalSection();
    root->EndCriticalSection();
    // Takes back the link from GetBase by hand, since base is a local object that RemoveBase takes
    // out of the list.
    base.DecrementLinkCount();
    root->RemoveBase(&base);
  }
  ZrProcessThreadMgr() = nullptr;
}
