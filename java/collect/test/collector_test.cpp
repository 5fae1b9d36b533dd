// The collector on a real database: unreachable objects of the weak class
// are deleted, objects of strong classes and of "ZrName" stay; without
// deletion only the count is reported; an empty database sweeps nothing;
// addresses with an unknown protocol collect nothing.
#include <gtest/gtest.h>

#include "gcfixture.h"
#include "ownprocess.h"
#include "toolfixture.h"
#include "zrjgc.h"
#include "zrjstorage.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

using gctest::GcDatabase;

TEST(Collector, WeakUnreachableObjectsAreDeletedStrongOnesStay) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(5, 3, 2), 0);
  EXPECT_EQ(db.Count(100, "Part"), 5);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 10u);
    EXPECT_EQ(gc.GetSweptCount(), 5);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 5u);
    EXPECT_EQ(gc.GetStorage(), nullptr);
    // "Keeper" is strong by its attribute "ZrJWeak" (origin 3), "Part" weak
    // without one (origin 2).
    using Verdict = std::pair<unsigned short, unsigned short>;  // weak, origin
    std::map<std::string, Verdict> verdicts;
    for (const auto& row : gc.GetWeakClasses()) verdicts[row.className] = Verdict(row.weak, row.origin);
    EXPECT_EQ(verdicts["Keeper"], Verdict(0, 3));
    EXPECT_EQ(verdicts["Part"], Verdict(1, 2));
  }
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(101, "Keeper"), 3);
  EXPECT_EQ(db.Count(102, "ZrName"), 2);
}

// The extent of ZrObject holds objects whose classes the dictionary's class
// list does not walk: parameter sets (a class of the system, strong, so
// roots) and objects of "Piece", a weak class without an extent of its
// own. Both are counted, the parameter sets marked and kept, the pieces
// deleted; a second run finds every object left reachable.
TEST(Collector, ObjectsOfClassesWithoutAListedExtentAreWalked) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  gctest::Graph graph;
  graph.pieces = 3;
  graph.parameterSets = 2;
  ASSERT_EQ(db.Create(2, 0, 0, graph), 0);
  ASSERT_EQ(db.Count(109), 3);
  ASSERT_EQ(db.Count(54), 2);
  const std::string url = "zarn://LOCAL/" + db.DatabaseName();
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(url.c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 7u);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 2u);
    EXPECT_EQ(gc.GetSweptCount(), 5);
    using Verdict = std::pair<unsigned short, unsigned short>;  // weak, origin
    std::map<std::string, Verdict> verdicts;
    for (const auto& row : gc.GetWeakClasses()) verdicts[row.className] = Verdict(row.weak, row.origin);
    EXPECT_EQ(verdicts["ZrParameterSet"], Verdict(0, 1));
    EXPECT_EQ(verdicts["Piece"], Verdict(1, 2));
  }
  EXPECT_EQ(db.Count(109), 0);
  EXPECT_EQ(db.Count(54), 2);
  EXPECT_EQ(db.Count(100, "Part"), 0);
  {
    ZrJGarbageCollector again;
    EXPECT_EQ(again.Run(ZrString(url.c_str())), 0);
    EXPECT_EQ(again.GetObjectCount(), 2u);
    EXPECT_EQ(again.GetBitmap().GetMarkedCount(), 2u);
    EXPECT_EQ(again.GetSweptCount(), 0);
  }
}

// The progress of the mark and the sweep: one dot per 1/32 of the objects
// of the extent of ZrObject, whatever extent the walk finds them in (the
// objects of "Piece" and the parameter sets only the extent of ZrObject
// yields), so that 64 objects show 32 dots in each phase.
TEST(Collector, ProgressCountsEveryObjectOnce) {
  IN_OWN_PROCESS();
  const struct {
    int parts, pieces, parameterSets;
  } cases[] = {{48, 16, 0}, {16, 48, 0}, {32, 0, 32}, {64, 0, 0}};
  // The dots of the mark (up to its line feed) and of the sweep (after its
  // prefix, without the lines that name the objects deleted, which come
  // between its dots at verbosity 2); the console shows ".\f" as a dot
  // that ends no line.
  auto dots = [](std::string text, bool sweep) {
    const size_t mark = text.find("mark  ");
    const size_t at = sweep ? text.find("sweep ") : mark;
    if (at == std::string::npos) return -1;
    text = sweep ? text.substr(at) : text.substr(at, text.find('\n', at) - at);
    for (size_t name = text.find("Can be GC'd: "); name != std::string::npos; name = text.find("Can be GC'd: ", name))
      text.erase(name, text.find('\n', name) + 1 - name);
    return static_cast<int>(std::count(text.begin(), text.end(), '.'));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(c.pieces) + " pieces, " +
                 std::to_string(c.parameterSets) + " parameter sets");
    GcDatabase db;
    ASSERT_TRUE(db.Started());
    gctest::Graph graph;
    graph.pieces = c.pieces;
    graph.parameterSets = c.parameterSets;
    ASSERT_EQ(db.Create(c.parts, 0, 0, graph), 0);
    ConsoleCapture capture;
    ZrJGarbageCollector gc;
    gc.SetVerbosity(2);
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetObjectCount(), 64u);
    EXPECT_EQ(gc.GetSweptCount(), c.parts + c.pieces);
    const std::string text = capture.Text();
    EXPECT_EQ(dots(text, false), 32) << text;
    EXPECT_EQ(dots(text, true), 32) << text;
  }
}

// A weak part held by pointer by a strong object is reachable through it:
// it survives, while the parts nothing holds are deleted.
TEST(Collector, APartHeldByPointerSurvives) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  gctest::Graph graph;
  graph.held = 2;
  ASSERT_EQ(db.Create(3, 0, 0, graph), 0);
  EXPECT_EQ(db.Count(100, "Part"), 5);
  {
    ZrJGarbageCollector gc;
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetSweptCount(), 3);
  }
  EXPECT_EQ(db.Count(100, "Part"), 2);
  EXPECT_EQ(db.Count(106, "Holder"), 2);
}

// A strong head reaches a chain of 1,100 weak nodes, each holding a leaf of
// its own, and a name binding a chain of 3: all of them survive, and the
// walk's stack grows past one frame, so frames go through the swap space
// and come back. A chain that nothing reaches is deleted.
TEST(Collector, WhatRootsReachSurvivesAndADeepWalkSwapsItsStack) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  gctest::Graph graph;
  graph.chain = 1100;
  graph.named = 3;
  graph.loose = 4;
  ASSERT_EQ(db.Create(0, 0, 0, graph), 0);
  ASSERT_EQ(db.Count(103, "Node"), 2214);
  TempDir tmp;
  setenv("TMP", tmp.path().c_str(), 1);
  ConsoleCapture capture;
  std::string directory;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(1);
    EXPECT_EQ(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0) << capture.Text();
    EXPECT_EQ(gc.GetObjectCount(), 2216u);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 2208u);
    EXPECT_EQ(gc.GetSweptCount(), 8);
    EXPECT_GT(gc.GetStack().GetMaxDepth(), 1024);
    ASSERT_NE(gc.GetStorage(), nullptr);
    directory = gc.GetStorage()->GetDirectory();
    EXPECT_GE(gc.GetStorage()->GetFramesSaved(), 1);
    EXPECT_EQ(gc.GetStorage()->GetFramesLoaded(), gc.GetStorage()->GetFramesSaved());
  }
  unsetenv("TMP");
  EXPECT_NE(access(directory.c_str(), F_OK), 0);
  EXPECT_EQ(db.Count(104, "Head"), 1);
  EXPECT_EQ(db.Count(102, "ZrName"), 1);
  EXPECT_EQ(db.Count(103, "Node"), 2206);
}

TEST(Collector, WithoutDeletionOnlyTheCountIsReported) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(4, 0, 1), 0);
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetDeleteEnabled(0);
    gc.SetOutputName(ZrString("zrgc"));
    gc.SetVerbosity(2);
    EXPECT_EQ(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetSweptCount(), 4);
    EXPECT_EQ(gc.GetObjectCount(), 5u);
  }
  {
    ZrJGarbageCollector again;
    again.SetDeleteEnabled(0);
    EXPECT_EQ(again.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(again.GetSweptCount(), 4) << "second run";
  }
  const std::string text = capture.Text();
  size_t found = 0, at = 0;
  while ((at = text.find("Can be GC'd: ", at)) != std::string::npos) {
    ++found;
    ++at;
  }
  EXPECT_EQ(found, 4u) << text;
  EXPECT_EQ(db.Count(100, "Part"), 4);
  EXPECT_EQ(db.Count(102, "ZrName"), 1);
}

TEST(Collector, EmptyAndFullyReachableDatabasesSweepNothing) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(0, 0, 0), 0);
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(3);
    EXPECT_EQ(gc.Run(ZrString(("zarn:///" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetSweptCount(), 0);
    EXPECT_EQ(gc.GetObjectCount(), 0u);
  }
  EXPECT_EQ(capture.Text().find("sweep"), std::string::npos) << capture.Text();
  EXPECT_EQ(capture.Text().find("mark"), std::string::npos) << capture.Text();
}

TEST(Collector, AllReachableSaysTheSweepIsNotNeeded) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(0, 0, 3), 0);
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(2);
    EXPECT_EQ(gc.Run(ZrString(("Korvex://LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetSweptCount(), 0);
    ASSERT_EQ(gc.GetWeakClasses().size(), 10u);  // ZrName is predefined
    EXPECT_EQ(gc.GetWeakClasses()[9].className, "ZrName");
    EXPECT_EQ(gc.GetWeakClasses()[9].weak, 0);
  }
  EXPECT_NE(capture.Text().find("Info: sweep not needed, all objects marked as reachable.\n"), std::string::npos)
      << capture.Text();
  EXPECT_EQ(db.Count(102, "ZrName"), 3);
}

TEST(Collector, UnknownProtocolsAndMissingDatabasesCollectNothing) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(2, 0, 0), 0);
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(1);
    const std::string url = "http://LOCAL/" + db.DatabaseName();
    EXPECT_EQ(gc.Run(ZrString(url.c_str())), -2503);
    EXPECT_EQ(gc.GetObjectCount(), 0u);  // nothing marked, nothing swept
    EXPECT_EQ(gc.GetSweptCount(), 0);
    EXPECT_NE(capture.Flat().find("Error: Specified unknown protocol `http' in URL `" + url + "'; only `Korvex' is allowed."),
              std::string::npos)
        << capture.Text();
  }
  {
    ZrJGarbageCollector gc;
    EXPECT_LT(gc.Run(ZrString(("//LOCAL/" + db.Root() + "/nothing").c_str())), 0);
  }
  {
    // A drive letter: the whole address is the database on this machine.
    ZrJGarbageCollector gc;
    EXPECT_LT(gc.Run(ZrString("C:\\nothing\\here")), 0);
  }
}

// "zarn" exactly, the product word in any case and no protocol at all name
// a database the collector collects; any other protocol, "Zarn" among
// them, collects nothing.
TEST(Collector, ZarnAndTheProductWordInAnyCaseAreTheProtocols) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(2, 1, 0), 0);
  const struct {
    const char* prefix;
    int result;
  } cases[] = {{"zarn:", 0},    {"Korvex:", 0},     {"korvex:", 0}, {"KORVEX:", 0},
               {"", 0},         {"Zarn:", -2503},   {"http:", -2503}, {"korvexx:", -2503}};
  for (const auto& c : cases) {
    ZrJGarbageCollector gc;
    gc.SetDeleteEnabled(0);
    const std::string url = std::string(c.prefix) + "//LOCAL/" + db.DatabaseName();
    EXPECT_EQ(gc.Run(ZrString(url.c_str())), c.result) << url;
    EXPECT_EQ(gc.GetSweptCount(), c.result == 0 ? 2 : 0) << url;
  }
  EXPECT_EQ(db.Count(100, "Part"), 2);
}

// With one bitmap slot of 32 objects, pages displace each other all the
// time: the swap space is made in a private directory under TMP, the pages
// go through it and come back, and the run deletes exactly what it deletes
// without swapping; the directory goes with the collector. A swap space
// that cannot be made ends the run with a negative code before anything is
// deleted.
TEST(Collector, DisplacedPagesGoThroughTheSwapSpaceAndAFailingSwapEndsTheRun) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(40, 0, 40), 0);
  TempDir tmp;
  setenv("TMP", (tmp.path() + "/missing").c_str(), 1);
  {
    ConsoleCapture capture;
    ZrJGarbageCollector gc;
    gc.pageShift = 0;
    gc.pageWords = 1;
    gc.pageSlots = 1;
    gc.SetVerbosity(1);
    EXPECT_LT(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0);
    EXPECT_EQ(gc.GetSweptCount(), 0);
    EXPECT_NE(capture.Text().find("Mark() failed with error"), std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find("Can be GC'd"), std::string::npos) << capture.Text();
  }
  EXPECT_EQ(db.Count(100, "Part"), 40);
  setenv("TMP", tmp.path().c_str(), 1);
  ConsoleCapture capture;
  std::string directory;
  {
    ZrJGarbageCollector gc;
    gc.pageShift = 0;
    gc.pageWords = 1;
    gc.pageSlots = 1;
    gc.SetVerbosity(2);
    EXPECT_EQ(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0);
    ASSERT_NE(gc.GetStorage(), nullptr);
    directory = gc.GetStorage()->GetDirectory();
    EXPECT_EQ(directory.rfind(tmp.path() + "/zrgc-", 0), 0u) << directory;
    EXPECT_GT(gc.GetStorage()->GetPagesSaved(), 0);
    EXPECT_GT(gc.GetStorage()->GetPagesLoaded(), 0);
    EXPECT_EQ(gc.GetStorage()->GetStatus(), 0);
    EXPECT_EQ(gc.GetSweptCount(), 40);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 40u);
    EXPECT_NE(access(directory.c_str(), F_OK), -1);
  }
  unsetenv("TMP");
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Creating swap space zarn://LOCAL/" + directory + "/gcbase"), std::string::npos) << text;
  EXPECT_EQ(text.find("failed with error"), std::string::npos) << text;
  EXPECT_NE(access(directory.c_str(), F_OK), 0);
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(102, "ZrName"), 40);
}

namespace {

// The body in one level of the base's current transaction, committed.
int InLevel(ZrBase& base, const std::function<int()>& body) {
  ZrTransactionResource* resource = base.CurrentTransactionResource();
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  if (transaction == nullptr) return -4011;
  const int begun = transaction->Begin();
  if (begun < 0) return begun;
  const int result = body();
  const int committed = transaction->Commit();
  return result < 0 ? result : committed;
}

// The object assigned to the base and stored: its reference, numbered as
// `from` numbers its databases.
ZrRef StoreIn(ZrBase& base, ZrObject* object, int& r, ZrBase* from = nullptr) {
  if (r == 0) r = object->Assign(&base, nullptr);
  if (r == 0) r = object->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
  ZrRef ref;
  object->GetRef(ref);
  short number = 0;
  if (r == 0 && from != nullptr && from != &base) r = from->GetDatabaseId(&base, number, 1);
  ref.database = static_cast<uint16_t>(number);
  return ref;
}

}  // namespace

// Objects reached through another database: a strong head of the collected
// database references a node F of a second database, F references node X
// back in the collected one, X references node Y and (a cycle across the
// databases) F again. X and Y survive; F, whose identifier is that of an
// unreachable node L5 of the collected database, keeps neither L5 nor its
// partner L4 (a cycle of their own) alive, and the second database is left
// as it was.
TEST(Collector, ObjectsReachedThroughAnotherDatabaseSurvive) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  ASSERT_EQ(db.Create(0, 0, 0), 0);
  const std::string other = db.Root() + "/other";
  {
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Open(ZrString((db.Root() + "/schema").c_str()), 4, nullptr, 1), 0);
    {
      ZrBase maker;
      ASSERT_EQ(maker.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(maker.Create(ZrString(other.c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(maker.Close(), 0);
    }
    ZrBase a, b;
    ASSERT_EQ(a.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(a.Open(ZrString(db.DatabaseName().c_str()), 2, &dict, 1), 0);
    ASSERT_EQ(b.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(b.Open(ZrString(other.c_str()), 2, &dict, 1), 0);
    auto* y = new gctest::Node(1);
    auto* x = new gctest::Node(2);
    ZrRef xInB;
    ASSERT_EQ(InLevel(a, [&] {
      int r = 0;
      StoreIn(a, y, r);
      x->next = ZrOnDemand(y, 0);
      xInB = StoreIn(a, x, r, &b);
      return r;
    }), 0);
    // The second database works in the transaction of the first.
    if (b.CurrentTransactionResource() == nullptr) {
      ASSERT_EQ(a.CurrentTransactionResource()->GetTransaction()->RegisterResource(&b, nullptr, nullptr), 0);
    }
    auto* f = new gctest::Node(3);
    ZrRef fInA;
    ASSERT_EQ(InLevel(b, [&] {
      int r = 0;
      for (int i = 0; i < 4; ++i) {  // F becomes the fifth object there
        auto* part = new gctest::Part(i);
        StoreIn(b, part, r);
        part->Forget(nullptr, nullptr);
      }
      f->next = ZrOnDemand(xInB, &b);
      fInA = StoreIn(b, f, r, &a);
      return r;
    }), 0);
    ASSERT_NE(fInA.database, 0);
    auto* head = new gctest::Head(0);
    auto* l4 = new gctest::Node(4);
    auto* l5 = new gctest::Node(5);
    ASSERT_EQ(InLevel(a, [&] {
      int r = 0;
      x->leaf = ZrOnDemand(fInA, &a);
      if (r == 0) r = x->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
      head->next = ZrOnDemand(fInA, &a);
      StoreIn(a, head, r);
      StoreIn(a, l4, r);
      l5->next = ZrOnDemand(l4, 0);
      const ZrRef ref5 = StoreIn(a, l5, r);
      l4->next = ZrOnDemand(l5, 0);
      if (r == 0) r = l4->Store(FLAT, nullptr, nullptr) < 0 ? -1 : 0;
      if (r == 0 && ref5.id.low != fInA.id.low) r = -1;  // the identifiers meet
      return r;
    }), 0);
    for (ZrObject* object : std::initializer_list<ZrObject*>{y, x, f, head, l4, l5}) object->Forget(nullptr, nullptr);
    ASSERT_EQ(b.Close(), 0);
    ASSERT_EQ(a.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
  }
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(3);
    EXPECT_EQ(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), 0) << capture.Text();
    EXPECT_EQ(gc.GetObjectCount(), 5u);
    EXPECT_EQ(gc.GetBitmap().GetMarkedCount(), 3u);  // the head, X and Y
    EXPECT_EQ(gc.GetSweptCount(), 2) << capture.Text();
  }
  // Y and X are the collected database's objects 1 and 2, L4 and L5 its
  // objects 4 and 5.
  const std::string text = capture.Text();
  for (const char* low : {"1", "2"}) {
    EXPECT_EQ(text.find(std::string("Can be GC'd: (0:0-") + low + "#"), std::string::npos) << low << text;
  }
  for (const char* low : {"4", "5"}) {
    EXPECT_NE(text.find(std::string("Can be GC'd: (0:0-") + low + "#"), std::string::npos) << low << text;
  }
  EXPECT_EQ(db.Count(103, "Node"), 2) << capture.Text();
  EXPECT_EQ(db.Count(104, "Head"), 1);
}

// The nodes in the set of a strong crowd are reached through it and
// survive; a set element that leads into a database the collected one does
// not list cannot be followed, so the run fails and deletes nothing.
TEST(Collector, NodesInTheSetOfAStrongObjectSurviveAndAnElementThatCannotBeFollowedEndsTheRun) {
  struct Case {
    const char* what;
    std::vector<ZrRef> also;
    int result;
    int nodes;  // nodes left
    int parts;  // parts left
  };
  const Case cases[] = {
      {"set", {}, 0, 3, 0},
      {"unlisted database", {ZrRef(ZrObjId(0, 5, 0), 77, ZrClassId(103, 0))}, -2201, 7, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IN_OWN_PROCESS();
    GcDatabase db;
    ASSERT_TRUE(db.Started());
    gctest::Graph graph;
    graph.crowd = 3;
    graph.crowdAlso = c.also;
    graph.loose = 2;
    ASSERT_EQ(db.Create(2, 0, 0, graph), 0);
    ASSERT_EQ(db.Count(103, "Node"), 7);
    ConsoleCapture capture;
    {
      ZrJGarbageCollector gc;
      gc.SetVerbosity(1);
      EXPECT_EQ(gc.Run(ZrString(("//LOCAL/" + db.DatabaseName()).c_str())), c.result) << capture.Text();
    }
    EXPECT_EQ(db.Count(103, "Node"), c.nodes);
    EXPECT_EQ(db.Count(100, "Part"), c.parts);
    EXPECT_EQ(db.Count(108, "Crowd"), 1);
  }
}

// A strong object whose set holds a reference to an object that is not in
// the database marks that reference without reaching an object: the marks
// then match the object count although the one part is unreachable, and
// the part must still be swept.
TEST(Collector, AReferenceToAMissingObjectDoesNotStandForAnObject) {
  IN_OWN_PROCESS();
  GcDatabase db;
  ASSERT_TRUE(db.Started());
  gctest::Graph graph;
  graph.crowdAlso = {ZrRef(ZrObjId(0, 999999, 0), 0, ZrClassId(103, 0))};
  ASSERT_EQ(db.Create(1, 0, 0, graph), 0);
  ConsoleCapture capture;
  {
    ZrJGarbageCollector gc;
    gc.SetVerbosity(2);
    EXPECT_EQ(gc.Run(ZrString(("zarn://LOCAL/" + db.DatabaseName()).c_str())), 0) << capture.Text();
    EXPECT_EQ(gc.GetObjectCount(), 2u);
    EXPECT_EQ(gc.GetSweptCount(), 1) << capture.Text();
  }
  EXPECT_EQ(capture.Text().find("sweep not needed"), std::string::npos) << capture.Text();
  EXPECT_EQ(db.Count(100, "Part"), 0);
  EXPECT_EQ(db.Count(108, "Crowd"), 1);
}
