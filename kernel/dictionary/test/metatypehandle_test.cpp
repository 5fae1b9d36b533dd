// Tests of meta type handles: the answers without dictionary and of the
// shared invalid handle, the first load of a handle known only by class id
// (search, identity, naming, trace line, failures), the hooks from factory
// rows, the resolved class id, linking and preparing with the dictionary's
// linking mode, the deep unload of cyclic derived lists, and the load of
// a class directory row that names another object.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "dictfixture.h"
#include "dictruntime.h"
#include "numberedmaster.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zradmin.h"
#include "zrclassdict.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetaclasses.h"
#include "zrnoclass.h"
#include "zrstoredvalues.h"
#include "zrthrmgr.h"

namespace {

// A persistent class whose Link and Prepare are counted, and whose Prepare
// asks its own handle for the prepared description again.
class CountingClass : public ZrMetaPersClass {
 public:
  CountingClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaPersClass(base, id, tuple) {}
  int Link(short relink) override {
    ++links;
    lastRelink = relink;
    SetLinkState(1);
    return linkResult;
  }
  int Prepare() override {
    ++prepares;
    modeDuringPrepare = GetDictionary()->GetRunningMode();
    if (nested && GetOwnHandle() != nullptr) {
      int error = 1;
      nestedResult = GetOwnHandle()->GetClassPtr(error, 3);
      nestedError = error;
      if (nestedResult != nullptr) nestedState = nestedResult->GetLinkState();
    }
    SetLinkState(2);
    return prepareResult;
  }
  int links = 0;
  int prepares = 0;
  short lastRelink = -1;
  int linkResult = 0;
  int prepareResult = 0;
  unsigned short modeDuringPrepare = 0;
  bool nested = false;
  ZrMetaType* nestedResult = nullptr;
  int nestedError = 1;
  int32_t nestedState = -1;
};

class TestHandle : public ZrMetaTypeHandle {
 public:
  using ZrMetaTypeHandle::ZrMetaTypeHandle;
  using ZrMetaTypeHandle::LoadClassDesc;
  using ZrMetaTypeHandle::SetInvalid;
  using ZrMetaTypeHandle::UnloadClassDesc;
};

ZrMetaType* MakeClassA(TestDict* dict) {
  auto* desc = new CountingClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("A"));
  desc->SetClassId(ZrClassId(100, 0));
  return desc;
}

}  // namespace

TEST(MetaTypeHandle, WithoutDictionaryEveryModeAnswersNoDictionary) {
  ZrMetaTypeHandle handle(ZrClassId(100, 0), nullptr);
  for (unsigned short mode = 0; mode <= 3; ++mode) {
    int error = 0;
    EXPECT_EQ(handle.GetClassPtr(error, mode), nullptr) << "mode " << mode;
    EXPECT_EQ(error, -2015) << "mode " << mode;
  }
  EXPECT_EQ(handle.GetClassDesc(), nullptr);
}

TEST(MetaTypeHandle, SharedInvalidHandle) {
  EXPECT_EQ(&ZrNoMetaTypeHandle.GetDescId(), &ZrInvalidClassId());
  EXPECT_TRUE(ZrNoMetaTypeHandle.GetDescId().IsUnset());
  EXPECT_EQ(ZrNoMetaTypeHandle.IsInvalid(), 1);
  EXPECT_EQ(ZrNoMetaTypeHandle.WasNeverLoaded(), 0);
  EXPECT_EQ(ZrNoMetaTypeHandle.GetDictionary(), nullptr);
  int error = 0;
  EXPECT_EQ(ZrNoMetaTypeHandle.GetClassPtr(error, 3), nullptr);
  EXPECT_EQ(error, -2015);
  // The exported values.
  EXPECT_EQ(&ZrInvalidClassId(), &_ZrNoClassId);
  EXPECT_EQ(&ZrInvalidClassIdentifier(), &_ZrNoClassIdentifier);
  EXPECT_EQ(_ZrNoClassIdentifier.GetLocalClassId().number, 0xFFFF);
  EXPECT_EQ(_ZrNoClassIdentifier.GetSchema(), nullptr);
}

TEST(MetaTypeHandle, FirstLoadOfAHandleKnownByClassId) {
  TestDict dict;
  dict.Store(ZrClassId(100, 0), MakeClassA);
  ZrMetaTypeHandle handle(ZrClassId(100, 0), &dict);
  EXPECT_EQ(handle.WasNeverLoaded(), 1);
  int error = 0;
  EXPECT_EQ(handle.GetClassPtr(error, 0), nullptr);  // mode 0 loads nothing
  EXPECT_EQ(dict.Extent().searches, 0);

  ZrMetaType* desc = handle.GetClassPtr(error, 1);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(handle.WasNeverLoaded(), 0);
  EXPECT_EQ(handle.GetObjectId() == desc->GetObjectId(), 1);
  EXPECT_EQ(desc->GetOwnHandle(), &handle);
  EXPECT_EQ(dict.Extent().searches, 1);
  EXPECT_EQ(dict.Extent().lastType, 16);
  EXPECT_EQ(dict.Extent().lastCount, 1);
  EXPECT_EQ(dict.Extent().lastSeekMode, 3);
  EXPECT_EQ(dict.unloadHandles, 1);
  EXPECT_EQ(dict.lastUnloadHandle, &handle);
  // Loaded once: the next request takes the description as it is.
  EXPECT_EQ(handle.GetClassPtr(error, 1), desc);
  EXPECT_EQ(handle.GetClassPtr(error, 0), desc);
  EXPECT_EQ(dict.Extent().searches, 1);
  static_cast<TestHandle&>(handle).UnloadClassDesc(FLAT);
  EXPECT_EQ(handle.GetClassPtr(error, 0), nullptr);
}

TEST(MetaTypeHandle, LoadFailures) {
  struct Case {
    const char* what;
    int searchFailure;   // 0: none
    bool stored;         // a description of the searched id exists
    bool otherId;        // the stored description names another class id
    int error;
    int ungets;
  };
  const Case cases[] = {
      {"nothing stored", 0, false, false, -2003, 0},
      {"link broken", -2506, false, false, -2506, 0},
      {"other failure", -2044, false, false, -2003, 0},
      {"another class id", 0, true, true, -2003, 1},
  };
  for (const Case& c : cases) {
    TestDict dict;
    if (c.stored)
      dict.Store(ZrClassId(100, 0), [&](TestDict* d) {
        ZrMetaType* desc = MakeClassA(d);
        if (c.otherId) desc->SetClassId(ZrClassId(101, 0));
        return desc;
      });
    if (c.searchFailure != 0) dict.FailSearches(c.searchFailure);
    ZrMetaTypeHandle handle(ZrClassId(100, 0), &dict);
    int error = 0;
    EXPECT_EQ(handle.GetClassPtr(error, 1), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(dict.Extent().ungets, c.ungets) << c.what;
    EXPECT_EQ(handle.WasNeverLoaded(), 1) << c.what;
    EXPECT_EQ(dict.unloadHandles, 0) << c.what;
  }
}

TEST(MetaTypeHandle, InvalidHandleAndKnownIdentity) {
  TestDict dict;
  TestHandle invalid(ZrClassId(100, 0), &dict);
  invalid.SetInvalid();
  EXPECT_EQ(invalid.IsInvalid(), 1);
  int error = 0;
  EXPECT_EQ(invalid.GetClassPtr(error, 1), nullptr);
  EXPECT_EQ(error, -2017);
  // A handle with an object id loads through the dictionary's bucket
  // registry; a dictionary that is not open has none.
  TestHandle known(ZrObjId(0, 7, 0), ZrClassId(100, 0), nullptr, &dict);
  EXPECT_EQ(known.GetClassPtr(error, 1), nullptr);
  EXPECT_EQ(error, -2015);
}

TEST(MetaTypeHandle, HooksFromTheFactoryRows) {
  static const ZrClassIdentifier other(0, 200, nullptr);
  static const ZrClassIdentifier mine(0, 100, nullptr);
  auto make = [](ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void* memory) -> void* { return memory; };
  auto offsets = [](const ZrClassIdentifier*, int, int index, void*) { return index * 4; };
  // Two runs linked by the next pointer; the first ends without identifier.
  ZrFactoryTab second[] = {{&mine, make, offsets, nullptr, nullptr, {0, 0, 0, 0, 0}, 48, nullptr, nullptr},
                           {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};
  ZrFactoryTab first[] = {{&other, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 8, nullptr, second}};
  for (uint16_t version : {uint16_t{0}, uint16_t{0xFFFF}}) {
    TestDict dict;
    dict.SetFactoryTab(first);
    dict.Store(ZrClassId(100, version), [version](TestDict* d) {
      ZrMetaType* desc = MakeClassA(d);
      desc->SetClassId(ZrClassId(100, version));
      return desc;
    });
    // Version 0xffff looks for no hooks at all.
    ZrMetaTypeHandle handle(ZrClassId(100, version), &dict);
    int error = 0;
    ZrMetaType* desc = handle.GetClassPtr(error, 1);
    ASSERT_NE(desc, nullptr);
    if (version == 0) {
      EXPECT_EQ(desc->GetFactoryRow(), &second[0]);
      EXPECT_NE(desc->GetMakeFunc(), nullptr);
      EXPECT_EQ(desc->GetOffsetsFunc()(nullptr, 0, 3, nullptr), 12);
      EXPECT_EQ(desc->GetInstanceSize(), 48u);
    } else {
      EXPECT_EQ(desc->GetFactoryRow(), nullptr);
      EXPECT_EQ(desc->GetMakeFunc(), nullptr);
    }
  }
}

TEST(MetaTypeHandle, StringSetsTakeTheKernelRowsAndOthersStayGeneric) {
  struct Case {
    const char* name;
    const ZrFactoryTab* row;
  };
  const Case cases[] = {{"ZrStringCSet", ZrKernelStringSetRow(0)},
                        {"ZrStringLSet", ZrKernelStringSetRow(1)},
                        {"ZrStringHSet", nullptr}};
  // 55 has no row of its own in the kernel table.
  for (const Case& c : cases) {
    TestDict dict;
    dict.Store(ZrClassId(55, 0), [&](TestDict* d) {
      auto* desc = new ZrMetaTypeSet(d, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString(c.name));
      desc->SetClassId(ZrClassId(55, 0));
      return desc;
    });
    ZrMetaTypeHandle handle(ZrClassId(55, 0), &dict);
    int error = 0;
    ZrMetaType* desc = handle.GetClassPtr(error, 1);
    ASSERT_NE(desc, nullptr) << c.name;
    EXPECT_EQ(desc->GetFactoryRow(), c.row) << c.name;
  }
}

TEST(MetaTypeHandle, ResolvedClassId) {
  TestDict dict;
  ZrMetaTypeHandle plain(ZrClassId(120, 3), &dict);
  const ZrClassId& id = plain.GetDescId();
  EXPECT_EQ(&id, &plain.GetOwnClassId());

  // With a master dictionary: the master's unique id for the handle.
  class Master : public ZrMasterDict {
   public:
    const ZrClassId& GetUniqueOfHandle(const ZrMetaTypeHandle&) override { return unique; }
    ZrClassId unique{900, 1};
  } master;
  TestDict sub;
  sub.SetMaster(&master);
  ZrMetaTypeHandle mapped(ZrClassId(120, 3), &sub);
  EXPECT_EQ(&mapped.GetDescId(), &master.unique);
}

TEST(MetaTypeHandle, LinkingAndPreparingOnDemand) {
  TestDict dict;
  auto* desc = dict.Add<CountingClass>("A", ZrClassId(100, 0), 0);
  ZrMetaTypeHandle* handle = desc->GetOwnHandle();
  int error = 0;
  EXPECT_EQ(handle->GetClassPtr(error, 2), desc);
  EXPECT_EQ(desc->links, 1);
  EXPECT_EQ(desc->lastRelink, 0);
  EXPECT_EQ(handle->GetClassPtr(error, 2), desc);  // linked: nothing more
  EXPECT_EQ(desc->links, 1);
  EXPECT_EQ(handle->GetClassDesc(), desc);
  EXPECT_EQ(desc->prepares, 1);
  EXPECT_EQ(desc->modeDuringPrepare & 0x4000, 0x4000);
  EXPECT_EQ(dict.GetRunningMode() & 0x4000, 0);  // reset afterwards
  EXPECT_EQ(handle->GetClassDesc(), desc);
  EXPECT_EQ(desc->prepares, 1);

  // A failed preparation: null with the error, the description stays.
  auto* failing = dict.Add<CountingClass>("B", ZrClassId(101, 0), 1);
  failing->prepareResult = -2006;
  failing->nested = false;
  EXPECT_EQ(failing->GetOwnHandle()->GetClassPtr(error, 3), nullptr);
  EXPECT_EQ(error, -2006);
  EXPECT_EQ(failing->GetOwnHandle()->GetClassPtr(error, 0), failing);
}

TEST(MetaTypeHandle, NestedRequestWhileLinkingReturnsTheDescriptionAsItIs) {
  TestDict dict;
  auto* desc = dict.Add<CountingClass>("A", ZrClassId(100, 0), 1);
  desc->nested = true;
  ZrMetaType* prepared = desc->GetOwnHandle()->GetClassDesc();
  EXPECT_EQ(prepared, desc);
  EXPECT_EQ(desc->prepares, 1);  // no recursion
  EXPECT_EQ(desc->nestedResult, desc);
  EXPECT_EQ(desc->nestedError, 0);
  EXPECT_EQ(desc->nestedState, 1);  // as it was: not prepared

  // With the mode set from outside, nothing is linked or prepared.
  auto* other = dict.Add<CountingClass>("B", ZrClassId(101, 0), 0);
  dict.SetRunningMode(0x4000);
  int error = 0;
  EXPECT_EQ(other->GetOwnHandle()->GetClassPtr(error, 3), other);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(other->links + other->prepares, 0);
  EXPECT_EQ(other->GetLinkState(), 0);
  dict.ResetRunningMode(0x4000);
}

TEST(MetaTypeHandle, DeepUnloadOfACyclicDerivedListEnds) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
  ZrMetaTypeHandle* baseHandle = base->GetOwnHandle();
  ZrMetaTypeHandle* derivedHandle = derived->GetOwnHandle();
  ASSERT_EQ(base->AppendDerived(baseHandle), 0);  // the class itself
  ASSERT_EQ(base->AppendDerived(derivedHandle), 0);
  ASSERT_EQ(derived->AppendDerived(baseHandle), 0);  // and back
  EXPECT_EQ(static_cast<TestHandle*>(baseHandle)->UnloadClassDesc(DEEP), 0);
  int error = 0;
  EXPECT_EQ(baseHandle->GetClassPtr(error, 0), nullptr);
  EXPECT_EQ(derivedHandle->GetClassPtr(error, 0), nullptr);
  // Nothing loaded: 0 again.
  EXPECT_EQ(static_cast<TestHandle*>(baseHandle)->UnloadClassDesc(DEEP), 0);
}

TEST(MetaTypeHandle, FlatUnloadLeavesDerivedClassesLoaded) {
  TestDict dict;
  auto* base = dict.Add<ZrMetaPersClass>("Base", ZrClassId(100, 0));
  auto* derived = dict.Add<ZrMetaPersClass>("Derived", ZrClassId(101, 0));
  base->AppendDerived(derived->GetOwnHandle());
  ZrMetaTypeHandle* derivedHandle = derived->GetOwnHandle();
  static_cast<TestHandle*>(base->GetOwnHandle())->UnloadClassDesc(FLAT);
  int error = 0;
  EXPECT_EQ(derivedHandle->GetClassPtr(error, 0), derived);
}

// The trace of class loading; the level is read once per process, so each
// case runs in a child.
TEST(MetaTypeHandle, LoadClassTrace) {
  struct Case {
    const char* level;
    bool fail;
    std::string expected;
  };
  const Case cases[] = {
      {"0", false, ""},
      {"1", false, "Class: A:v0 was loaded\n"},
      {"1", true, "Class: :v failed with error -2003\n"},
      {"3", false,
       "Class: A:v0 was loaded\nClass: A:v0 will be prepared ...\nClass: A:v0 was prepared --> 0\n"},
  };
  for (const Case& c : cases) {
    std::string text = InChild([&] {
      TestConfig config;
      config.Set("debug", "loadClass", c.level);
      PublishedConfig published(&config);
      ZrMetaTypeHandle::SetTraceLevel(-1);  // the parent may have read it
      ConsoleCapture& capture = ConsoleCapture::Install();
      capture.Clear();
      TestDict dict;
      if (!c.fail) dict.Store(ZrClassId(100, 0), MakeClassA);
      ZrMetaTypeHandle handle(ZrClassId(100, 0), &dict);
      handle.GetClassDesc();
      std::string lines;
      for (const std::string& line : capture.Lines()) lines += line + "\n";
      return lines;
    });
    EXPECT_EQ(text, c.expected) << "level " << c.level;
  }
}

namespace {

// A dictionary with a thread manager of its own, so that the handle's
// locks are real; its extent counts the loads.
class LockedDict : public TestDict {
 public:
  LockedDict() { threadMgr_ = new ZrThreadMgr(this, 9); }
};

}  // namespace

// Threads that ask for a description at the same time load it once and
// prepare it once; run in a child, since the first thread manager of a
// process stays its main one.
TEST(MetaTypeHandle, ConcurrentFirstRequestsLoadAndPrepareOnce) {
  std::string text = InChild([] {
    LockedDict dict;
    dict.Store(ZrClassId(100, 0), MakeClassA);
    ZrMetaTypeHandle handle(ZrClassId(100, 0), &dict);
    const int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<ZrMetaType*> seen(kThreads, nullptr);
    std::atomic<int> ready{0};
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        seen[i] = handle.GetClassDesc();
      });
    for (std::thread& thread : threads) thread.join();
    int error = 0;
    auto* desc = static_cast<CountingClass*>(handle.GetClassPtr(error, 0));
    std::string answer = std::to_string(dict.Extent().searches) + " " + std::to_string(desc->prepares);
    for (ZrMetaType* got : seen) answer += got == desc ? " same" : " other";
    return answer;
  });
  EXPECT_EQ(text, "1 1 same same same same same same same same");
}

namespace {

// A dictionary database "d" of classes A and B, each with one 32-bit member,
// whose class directory a test can rewrite.
class DirectoryRows : public DictionaryRuntime {
 protected:
  DirectoryRows() : DictionaryRuntime("") {}
  int Create() { return numberedmaster::MakeSub(Path("d"), {"A", "B"}); }
  int Open(ZrClassDict& dict) {
    int r = dict.Connect(ZrString("LOCAL"));
    return r == 0 ? dict.Open(ZrString(Path("d").c_str()), 4, nullptr, 0) : r;
  }
  // The directory of the open dictionary with the row of class `id` naming
  // the object `object`.
  static int PointRow(ZrClassDict& dict, const ZrClassId& id, const ZrObjId& object) {
    const char kDWord = 6, kObjId = 15, kString = 11, kClassIdType = 16;
    MemFile file(0, 512);
    int r = dict.GetAdmin()->LoadInternalRecord(&file, ZR_CLASS_DIRECTORY_RECORD);
    if (r != 0) return r;
    const uint32_t header = dict.InternalRecordHeader();
    std::vector<unsigned char> bytes(static_cast<size_t>(file.GetSize()));
    file.Get(bytes.data(), 0, file.GetSize());
    ZrStoredValueReader in(bytes.data() + header, static_cast<uint32_t>(bytes.size() - header), dict.GetTypeMgr());
    std::vector<unsigned char> out(bytes.begin(), bytes.begin() + header);
    ZrStoredValueWriter writer(out, dict.GetTypeMgr());
    uint32_t rows = 0;
    if (!in.Get(kDWord, &rows)) return -1;
    writer.Put(kDWord, &rows);
    for (uint32_t i = 0; i < rows; ++i) {
      ZrClassId rowId;
      ZrObjId rowObject;
      ZrString name;
      if (!in.Get(kClassIdType, &rowId) || !in.Get(kObjId, &rowObject) || !in.Get(kString, &name)) return -1;
      if (rowId.number == id.number && rowId.version == id.version) rowObject = object;
      writer.Put(kClassIdType, &rowId);
      writer.Put(kObjId, &rowObject);
      writer.Put(kString, &name);
    }
    MemFile rewritten(0, 512);
    rewritten.SizeSet(static_cast<int32_t>(out.size()));
    rewritten.Put(out.data(), 0, static_cast<int32_t>(out.size()));
    return dict.GetAdmin()->StoreInternalRecord(&rewritten, ZR_CLASS_DIRECTORY_RECORD);
  }
};

}  // namespace

// The object a class directory row names is loaded as the class's
// description only when it is a description of that class: a row that
// names a member description or another class's description (a damaged
// directory) loads nothing and answers -2003.
TEST_F(DirectoryRows, AHandleLoadsOnlyADescriptionOfItsOwnClass) {
  IN_OWN_PROCESS();
  ASSERT_EQ(Create(), 0);
  ZrObjId own, other, member;
  ZrClassId idA;
  {
    ZrClassDict dict;
    ASSERT_EQ(Open(dict), 0);
    ZrMetaTypeHandle* a = nullptr;
    ZrMetaTypeHandle* b = nullptr;
    ASSERT_EQ(dict.GetClassDesc(a, ZrString("A")), 0);
    ASSERT_EQ(dict.GetClassDesc(b, ZrString("B")), 0);
    int error = 0;
    ZrMetaType* descA = a->GetClassPtr(error, 1);
    ASSERT_NE(descA, nullptr);
    ZrMember* n = nullptr;
    ASSERT_EQ(descA->Cast2ZrMetaClass()->GetMember(n, 0, ZrSTART), 0);
    idA = a->GetOwnClassId();
    own = a->GetObjectId();
    other = b->GetObjectId();
    member = n->GetObjectId();
    ASSERT_EQ(dict.Close(), 0);
  }
  struct Case {
    const char* what;
    ZrObjId object;
    bool otherLoaded;  // B's description is loaded by its own handle first
    int error;
  };
  const Case cases[] = {
      {"its own description", own, false, 0},
      {"a member description", member, false, -2003},
      {"another class's description", other, false, -2003},
      {"another class's loaded description", other, true, -2003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ZrClassDict dict;
      ASSERT_EQ(Open(dict), 0);
      ASSERT_EQ(PointRow(dict, idA, c.object), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    ZrClassDict dict;
    ASSERT_EQ(Open(dict), 0);
    ZrMetaTypeHandle* b = nullptr;
    ASSERT_EQ(dict.GetClassDesc(b, ZrString("B")), 0);
    int error = 1;
    if (c.otherLoaded) {
      ASSERT_NE(b->GetClassPtr(error, 1), nullptr);
    }
    ZrMetaTypeHandle* handle = nullptr;
    ASSERT_EQ(dict.GetClassDesc(handle, ZrString("A")), 0);
    ZrMetaType* desc = handle->GetClassPtr(error, 1);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      ASSERT_NE(desc, nullptr);
      EXPECT_STREQ(desc->GetName().StrGet(), "A");
    } else {
      EXPECT_EQ(desc, nullptr);
    }
    // B's own handle still gives B.
    ZrMetaType* descB = b->GetClassPtr(error, 1);
    ASSERT_NE(descB, nullptr);
    EXPECT_STREQ(descB->GetName().StrGet(), "B");
    EXPECT_EQ(dict.Close(), 0);
  }
}
