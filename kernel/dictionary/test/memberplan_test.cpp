// The member plan of a prepared class: for every member kind a generic
// object can hold, its steps carry the same member, offset and stored
// position as the member parameters, and a generic object built and
// destroyed through the plan holds the same members as one built and
// destroyed member by member, a load through the plan reads what the
// parameters' own loads read and a store through it writes what their
// stores write; a class of basic members is built and
// destroyed by the plan's routines of the type table as the walkers' steps
// build and destroy it; a change of the link state (a relink, a schema
// change) builds the plan again from the class as it then is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "memberkinds.h"
#include "zrblob.h"
#include "zrbuf.h"
#include "zrcanonobj.h"
#include "zrcanonops.h"
#include "zrmember.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrset.h"
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

ZrMemberParam* ParamAt(ZrMetaClass* cls, long position) {
  ZrMemberParam* param = nullptr;
  cls->GetMemberParam(param, position, ZrSTART);
  return param;
}

template <typename T>
T& At(void* data, ZrMetaClass* cls, long position) {
  return *reinterpret_cast<T*>(static_cast<char*>(data) + ParamAt(cls, position)->GetOffset());
}

using MemberPlan = MemberKindsTest;

// What a made object's data hold around the member of the kind (which the
// kind's own check inspects): "n" 0 and "t" empty.
void ExpectFreshObject(void* data, ZrMetaPersClass* cls) {
  EXPECT_EQ(At<int32_t>(data, cls, 0), 0);
  EXPECT_EQ(At<ZrString>(data, cls, 2), ZrString());
}

}  // namespace

TEST_F(MemberPlan, StepsAndMadeObjectsMatchTheParametersForEveryMemberKind) {
  auto* values = dict_.Add<ZrMetaTypeSet>("DWordSet", ZrClassId(703, 0), 1);
  values->SetTypeId(kZrTypeDWord);
  values->SetSetType(2);
  auto* elements = dict_.Add<ZrMetaNonPersClassSet>("ElementSet", ZrClassId(704, 0), 1);
  elements->SetElementDesc(element_);
  elements->SetSetType(2);
  elements->SetItemAccessMethod(ZR_BY_VALUE);
  auto* onDemands = dict_.Add<ZrMetaOnDemandSet>("TargetOnDemandSet", ZrClassId(705, 0), 1);
  onDemands->SetElementHandle(onDemand_->GetOwnHandle());
  onDemands->SetSetType(2);
  struct Kind {
    const char* name;
    std::function<void(ZrMetaPersClass*)> declare;
    bool basic, plain;  // the middle step's
    std::function<void(void* member)> check;  // the made member
  };
  const Kind kinds[] = {
      {"long", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeLong); }, true, true,
       [](void* m) { EXPECT_EQ(*static_cast<int32_t*>(m), 0); }},
      {"string", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeString); }, true, true,
       [](void* m) { EXPECT_EQ(*static_cast<ZrString*>(m), ZrString()); }},
      {"array of three longs", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeLong, 3); }, true, true,
       [](void* m) {
         for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<int32_t*>(m)[i], 0) << i;
       }},
      {"array of two strings", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeString, 2); }, true, true,
       [](void* m) {
         for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<ZrString*>(m)[i], ZrString()) << i;
       }},
      {"blob", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeBlob); }, true, true, [](void*) {}},
      {"long without items", [](ZrMetaPersClass* c) { TypedMember(c, "m", kZrTypeLong, 0); }, true, false,
       [](void* m) { EXPECT_EQ(*static_cast<int32_t*>(m), 0); }},
      {"embedded class", [&](ZrMetaPersClass* c) { LinkedMember<ZrNonPersClassMember>(c, "m", element_); }, false,
       false, [&](void* m) { EXPECT_EQ(At<ZrString>(m, element_, 1), ZrString()); }},
      {"on-demand reference", [&](ZrMetaPersClass* c) { LinkedMember<ZrOnDemandMember>(c, "m", onDemand_); }, false,
       false, [](void* m) { EXPECT_EQ(static_cast<ZrOnDemand*>(m)->GetRef().IsValid(), 0); }},
      {"pointer to a persistent object",
       [&](ZrMetaPersClass* c) { LinkedMember<ZrPersClassMember>(c, "m", target_, ZR_BY_POINTER); }, false, false,
       [](void* m) { EXPECT_EQ(*static_cast<void**>(m), nullptr); }},
      {"set of basic values", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", values); }, false, false,
       [](void* m) { EXPECT_EQ(static_cast<ZrSet*>(m)->GetNum(), 0u); }},
      {"set of embedded values", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", elements); }, false,
       false, [](void* m) { EXPECT_EQ(static_cast<ZrSet*>(m)->GetNum(), 0u); }},
      {"on-demand set", [&](ZrMetaPersClass* c) { LinkedMember<ZrContainerMember>(c, "m", onDemands); }, false, false,
       [](void* m) { EXPECT_EQ(static_cast<ZrOnDemandSet*>(m)->GetNum(), 0u); }},
  };
  unsigned short number = 710;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto* cls = dict_.Add<ZrMetaPersClass>(kind.name, ZrClassId(number++, 0), 1);
    TypedMember(cls, "n", kZrTypeLong);
    kind.declare(cls);
    TypedMember(cls, "t", kZrTypeString);
    ASSERT_EQ(cls->Prepare(), 0);
    const ZrMemberPlan* plan = cls->MemberPlan();
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(plan->count, cls->GetNumMemberParam());
    ASSERT_EQ(plan->count, 3u);
    for (uint32_t i = 0; i < plan->count; ++i) {
      const ZrMemberStep& step = plan->steps[i];
      ZrMemberParam* param = ParamAt(cls, static_cast<long>(i));
      EXPECT_EQ(step.param, param) << i;
      EXPECT_EQ(step.member, param->GetMember()) << i;
      EXPECT_EQ(step.offset, param->GetOffset()) << i;
      EXPECT_EQ(step.position, param->GetPosition()) << i;
      EXPECT_FALSE(step.skipped) << i;
    }
    EXPECT_TRUE(plan->steps[0].basic && plan->steps[0].plain);
    EXPECT_EQ(plan->steps[0].type, kZrTypeLong);
    EXPECT_TRUE(plan->steps[2].basic && plan->steps[2].plain);
    EXPECT_EQ(plan->steps[1].basic, kind.basic);
    EXPECT_EQ(plan->steps[1].plain, kind.plain);
    EXPECT_EQ(cls->MemberPlan(), plan);  // built once

    // A generic object made and destroyed through the plan, and a block
    // built and destroyed member by member as the walkers take each
    // parameter: the same members, and every one given back (the sanitizer
    // build reports a leak or a double release).
    auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
    ASSERT_NE(object, nullptr);
    void* byMember = std::calloc(1, cls->GetInstanceSize());
    ASSERT_NE(byMember, nullptr);
    ZrCanonicConstructor constructor(nullptr);
    for (uint32_t i = 0; i < plan->count; ++i) {
      ZrMemberParam* param = ParamAt(cls, static_cast<long>(i));
      EXPECT_EQ(constructor.HandleMember(static_cast<char*>(byMember) + param->GetOffset(), param->GetMember()), 0);
    }
    for (void* data : {object->GetData(), byMember}) {
      SCOPED_TRACE(data == byMember ? "member by member" : "through the plan");
      ExpectFreshObject(data, cls);
      kind.check(static_cast<char*>(data) + ParamAt(cls, 1)->GetOffset());
      At<ZrString>(data, cls, 2) = ZrString(std::string(200, 'x').c_str());
    }
    delete object;
    ZrCanonicDestructor destructor(nullptr);
    for (uint32_t i = 0; i < plan->count; ++i) {
      ZrMemberParam* param = ParamAt(cls, static_cast<long>(i));
      EXPECT_EQ(destructor.HandleMember(static_cast<char*>(byMember) + param->GetOffset(), param->GetMember()), 0);
    }
    std::free(byMember);
  }
}

TEST_F(MemberPlan, AChangeOfTheLinkStateBuildsThePlanFromTheClassAsItIsThen) {
  auto* cls = dict_.Add<ZrMetaPersClass>("Changing", ZrClassId(730, 0), 1);
  TypedMember(cls, "n", kZrTypeLong);
  TypedMember(cls, "s", kZrTypeString);
  ASSERT_EQ(cls->Prepare(), 0);
  const ZrMemberPlan* first = cls->MemberPlan();
  ASSERT_NE(first, nullptr);
  const uint32_t offset = first->steps[1].offset;

  // Unprepared (a relink or a schema change): no plan serves.
  cls->ResetLinkState();
  EXPECT_EQ(cls->MemberPlan(), nullptr);
  // The member moved while the class was unprepared: the next plan holds
  // the new place, and the old plan stays readable.
  ZrMemberParam* moved = ParamAt(cls, 1);
  moved->SetOffset(offset + 8);
  cls->SetInstanceSize(cls->GetInstanceSize() + 8);
  cls->SetLinkState(2);
  const ZrMemberPlan* second = cls->MemberPlan();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_NE(second->generation, first->generation);
  EXPECT_EQ(second->steps[1].offset, offset + 8);
  EXPECT_EQ(first->steps[1].offset, offset);
  EXPECT_EQ(cls->MemberPlan(), second);

  // An object made now finds its string at the new place.
  auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  ASSERT_NE(object, nullptr);
  ZrString& text = At<ZrString>(object->GetData(), cls, 1);
  EXPECT_EQ(text, ZrString());
  text = ZrString(std::string(300, 'y').c_str());
  delete object;
}

// One stored image of every member kind a load reads, read back through the
// plan, through each parameter's own load and through the plan over a buffer
// that passes its calls on: the same values, code, end position and flags.
TEST_F(MemberPlan, ALoadThroughThePlanReadsWhatTheParametersRead) {
  auto* cls = dict_.Add<ZrMetaPersClass>("Loaded", ZrClassId(740, 0), 1);
  TypedMember(cls, "n", kZrTypeLong);
  TypedMember(cls, "s", kZrTypeString);
  TypedMember(cls, "arr", kZrTypeLong, 3);
  TypedMember(cls, "h", kZrTypeShort);
  LinkedMember<ZrNonPersClassMember>(cls, "emb", element_);
  LinkedMember<ZrOnDemandMember>(cls, "ref", onDemand_);
  LinkedMember<ZrPersClassMember>(cls, "ptr", target_, ZR_BY_POINTER);
  TypedMember(cls, "t", kZrTypeString);
  ASSERT_EQ(cls->Prepare(), 0);
  const ZrMemberPlan* plan = cls->MemberPlan();
  ASSERT_NE(plan, nullptr);
  const bool plain[] = {true, true, true, true, false, false, false, true};
  ASSERT_EQ(plan->count, 8u);
  for (uint32_t i = 0; i < plan->count; ++i) EXPECT_EQ(plan->steps[i].plain, plain[i]) << i;

  auto block = [&]() {
    void* data = std::calloc(1, cls->GetInstanceSize());
    EXPECT_EQ(CanonicConstructor(&dict_, cls, data, 1), 0);
    return data;
  };
  void* out = block();
  At<int32_t>(out, cls, 0) = -7;
  At<ZrString>(out, cls, 1) = ZrString(std::string(150, 's').c_str());
  for (int i = 0; i < 3; ++i) (&At<int32_t>(out, cls, 2))[i] = 100 + i;
  At<int16_t>(out, cls, 3) = 321;
  void* embedded = &At<char>(out, cls, 4);
  At<uint32_t>(embedded, element_, 0) = 0xfeedu;
  At<ZrString>(embedded, element_, 1) = ZrString("inner");
  At<ZrOnDemand>(out, cls, 5).SetRef(ZrRef(ZrObjId(0, 9, 0), 0, ZrClassId(601, 0)));
  At<ZrString>(out, cls, 7) = ZrString("last");
  const ZrObjId id(0, 1, 0);
  // Each load reads from a resource of its own that holds the image, so
  // that neither sees what the other left registered.
  auto stored = [&](BufResource& resource) {
    ZrObjId at = id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(&resource, at, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
    buffer.GetBufInfo()->IncrementLinkCount();  // the image stays for the loads
    EXPECT_EQ(cls->StoreData(out, &buffer, 8), 0);
  };
  // The load as it went before the plan: each parameter through its own
  // load over one class view, the view positioned behind the image at its end.
  auto byParameters = [&](void* instance, ZrBuffer* buffer) {
    ZrClassBuffer view(buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
    int result = 0;
    for (uint32_t i = 0; i < cls->GetNumMemberParam() && result == 0; ++i) {
      result = ParamAt(cls, static_cast<long>(i))->LoadData(instance, &view, 0);
      if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    }
    return result;
  };
  void* planned = block();
  void* parameters = block();
  // A third load through the plan over a buffer that passes its calls on:
  // the class views' general path, not the one straight over a record
  // buffer.
  void* passed = block();
  int codes[3] = {};
  uint32_t ends[3] = {};
  uint16_t flags[3] = {};
  int n = 0;
  for (void* instance : {planned, parameters, passed}) {
    BufResource resource(&dict_);
    stored(resource);
    ZrObjId read = id;
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer buffer(found, &resource, read, exists, 0, FLAT);
    buffer.SetHeaderSize();
    if (instance == passed) {
      PassBuffer pass(&buffer);
      codes[n] = cls->LoadData(instance, &pass, 0, 0);
    } else {
      codes[n] = instance == planned ? cls->LoadData(instance, &buffer, 0, 0) : byParameters(instance, &buffer);
    }
    ends[n] = buffer.GetPosition();
    flags[n++] = buffer.GetBufInfo()->flags;
  }
  void* const others[] = {nullptr, parameters, passed};
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(k == 1 ? "each parameter's own load" : "the plan over a passing buffer");
    void* other = others[k];
    EXPECT_EQ(codes[0], codes[k]);
    EXPECT_EQ(ends[0], ends[k]);
    EXPECT_EQ(flags[0], flags[k]);
    EXPECT_EQ(At<int32_t>(planned, cls, 0), At<int32_t>(other, cls, 0));
    EXPECT_EQ(At<ZrString>(planned, cls, 1), At<ZrString>(other, cls, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ((&At<int32_t>(planned, cls, 2))[i], (&At<int32_t>(other, cls, 2))[i]);
    EXPECT_EQ(At<int16_t>(planned, cls, 3), At<int16_t>(other, cls, 3));
    void* mine = &At<char>(planned, cls, 4);
    void* theirs = &At<char>(other, cls, 4);
    EXPECT_EQ(At<uint32_t>(mine, element_, 0), At<uint32_t>(theirs, element_, 0));
    EXPECT_EQ(At<ZrString>(mine, element_, 1), At<ZrString>(theirs, element_, 1));
    EXPECT_TRUE(At<ZrOnDemand>(planned, cls, 5).GetRef() == At<ZrOnDemand>(other, cls, 5).GetRef());
    EXPECT_EQ(At<void*>(planned, cls, 6), At<void*>(other, cls, 6));
    EXPECT_EQ(At<ZrString>(planned, cls, 7), At<ZrString>(other, cls, 7));
  }
  void* a = &At<char>(planned, cls, 4);
  // And all read what was stored.
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(At<int32_t>(planned, cls, 0), -7);
  EXPECT_EQ(At<ZrString>(planned, cls, 1), At<ZrString>(out, cls, 1));
  EXPECT_EQ((&At<int32_t>(planned, cls, 2))[2], 102);
  EXPECT_EQ(At<int16_t>(planned, cls, 3), 321);
  EXPECT_EQ(At<ZrString>(a, element_, 1), ZrString("inner"));
  EXPECT_TRUE(At<ZrOnDemand>(planned, cls, 5).GetRef() == At<ZrOnDemand>(out, cls, 5).GetRef());
  EXPECT_EQ(At<ZrString>(planned, cls, 7), ZrString("last"));
  for (void* instance : {planned, parameters, passed}) {
    EXPECT_EQ(CanonicDestructor(&dict_, cls, instance, 1), 0);
    std::free(instance);
  }
  EXPECT_EQ(CanonicDestructor(&dict_, cls, out, 1), 0);
  std::free(out);
}

// A store through the plan writes the image the parameters' own stores
// write, for member kinds mixed and with a pointer member whose store is
// refused: the same answer, the same bytes.
TEST_F(MemberPlan, AStoreThroughThePlanWritesWhatTheParametersWrite) {
  struct Case {
    const char* name;
    uint16_t number;
    bool pointer;  // a pointer member after the others, whose store is refused
  };
  const Case cases[] = {{"StoredPlain", 750, false}, {"StoredWithPointer", 751, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* cls = dict_.Add<ZrMetaPersClass>(c.name, ZrClassId(c.number, 0), 1);
    TypedMember(cls, "n", kZrTypeLong);
    TypedMember(cls, "s", kZrTypeString);
    TypedMember(cls, "arr", kZrTypeLong, 3);
    LinkedMember<ZrNonPersClassMember>(cls, "emb", element_);
    LinkedMember<ZrOnDemandMember>(cls, "ref", onDemand_);
    TypedMember(cls, "h", kZrTypeShort);
    if (c.pointer) TypedMember(cls, "p", kZrTypeLong)->SetAccessMethod(ZR_BY_POINTER);
    TypedMember(cls, "t", kZrTypeString);
    ASSERT_EQ(cls->Prepare(), 0);
    const ZrMemberPlan* plan = cls->MemberPlan();
    ASSERT_NE(plan, nullptr);
    EXPECT_TRUE(plan->steps[0].plain);
    EXPECT_FALSE(plan->steps[3].plain);
    void* out = std::calloc(1, cls->GetInstanceSize());
    ASSERT_EQ(CanonicConstructor(&dict_, cls, out, 1), 0);
    At<int32_t>(out, cls, 0) = -7;
    At<ZrString>(out, cls, 1) = ZrString(std::string(150, 's').c_str());
    for (int i = 0; i < 3; ++i) (&At<int32_t>(out, cls, 2))[i] = 100 + i;
    void* embedded = &At<char>(out, cls, 3);
    At<uint32_t>(embedded, element_, 0) = 0xfeedu;
    At<ZrString>(embedded, element_, 1) = ZrString("inner");
    At<ZrOnDemand>(out, cls, 4).SetRef(ZrRef(ZrObjId(0, 9, 0), 0, ZrClassId(601, 0)));
    At<int16_t>(out, cls, 5) = 321;
    At<ZrString>(out, cls, c.pointer ? 7 : 6) = ZrString("last");
    // The store as it went before the plan: each parameter through its own
    // store over one class view, ended as the class ends it.
    auto byParameters = [&](ZrBuffer* buffer) {
      ZrClassBuffer view(buffer, cls->GetVariableCount(), cls->GetFixedTotal(), 0);
      int result = 0;
      for (uint32_t i = 0; i < cls->GetNumMemberParam() && result == 0; ++i) {
        result = ParamAt(cls, static_cast<long>(i))->StoreData(out, &view);
        if (result == ERR_ZR_NOT_ALLOWED) result = 0;
      }
      view.WriteEnd();
      return result;
    };
    int codes[2] = {};
    std::vector<unsigned char> images[2];
    for (int n = 0; n < 2; ++n) {
      BufResource resource(&dict_);
      ZrObjId at(0, 1, 0);
      unsigned short exists = 0;
      ZrPersClassBuffer buffer(&resource, at, cls->GetVariableCount(), cls->GetFixedTotal(), exists, FLAT);
      codes[n] = n == 0 ? cls->StoreData(out, &buffer, 8) : byParameters(&buffer);
      ZrBufInfo* info = buffer.GetBufInfo();
      ASSERT_NE(info, nullptr);
      const unsigned char* image = info->ImageAt(0, info->dataLength);
      ASSERT_NE(image, nullptr);
      images[n].assign(image, image + info->dataLength);
    }
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(codes[0] < 0, c.pointer);
    EXPECT_EQ(images[0], images[1]);
    EXPECT_EQ(CanonicDestructor(&dict_, cls, out, 1), 0);
    std::free(out);
  }
}

// Threads that meet a class whose plan is not built yet share the one plan
// that is built, and their objects are made and destroyed through it.
TEST_F(MemberPlan, ThreadsMeetingAnUnbuiltPlanShareOne) {
  auto* cls = dict_.Add<ZrMetaPersClass>("Shared", ZrClassId(750, 0), 1);
  TypedMember(cls, "n", kZrTypeLong);
  TypedMember(cls, "s", kZrTypeString);
  ASSERT_EQ(cls->Prepare(), 0);
  constexpr int kThreads = 8;
  std::vector<const ZrMemberPlan*> seen(kThreads, nullptr);
  std::vector<int> made(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      seen[t] = cls->MemberPlan();
      for (int i = 0; i < 200; ++i) {
        auto* object =
            static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(cls, nullptr, nullptr, ZrNoSurrTuple, nullptr));
        if (object == nullptr) continue;
        At<ZrString>(object->GetData(), cls, 1) = ZrString(std::string(64, 'a' + t).c_str());
        delete object;
        ++made[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(seen[t], nullptr) << t;
    EXPECT_EQ(seen[t], seen[0]) << t;
    EXPECT_EQ(made[t], 200) << t;
  }
  EXPECT_EQ(cls->MemberPlan(), seen[0]);
}

// A record that was never stored, loaded twice from one resource: both
// loads read the blank image the view sizes for it (the fixed member 0, the
// first string's slot pointing at no string) and fail alike, never with
// bytes the memory held before.
TEST_F(MemberPlan, LoadsOfAMissingRecordFromOneResourceEndAlike) {
  auto* cls = dict_.Add<ZrMetaPersClass>("Missing", ZrClassId(760, 0), 1);
  TypedMember(cls, "n", kZrTypeLong);
  TypedMember(cls, "s", kZrTypeString);
  TypedMember(cls, "t", kZrTypeString);
  ASSERT_EQ(cls->Prepare(), 0);
  BufResource resource(&dict_);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    void* data = std::calloc(1, cls->GetInstanceSize());
    ASSERT_EQ(CanonicConstructor(&dict_, cls, data, 1), 0);
    At<int32_t>(data, cls, 0) = -7;
    At<ZrString>(data, cls, 2) = ZrString("kept");
    ZrObjId read(0, 77, 0);
    unsigned short found = 0, exists = 0;
    {
      ZrPersClassBuffer buffer(found, &resource, read, exists, 0, FLAT);
      EXPECT_EQ(exists, 0);
      EXPECT_EQ(found, 1);
      EXPECT_EQ(buffer.GetAvailableLength(), 0u);
      buffer.SetHeaderSize();
      EXPECT_EQ(cls->LoadData(data, &buffer, 0, 0), -2025);  // the buffer seems corrupted
    }
    EXPECT_EQ(resource.Find(read), nullptr);  // nothing stays registered
    EXPECT_EQ(At<int32_t>(data, cls, 0), 0);
    EXPECT_EQ(At<ZrString>(data, cls, 1), ZrString());
    EXPECT_EQ(At<ZrString>(data, cls, 2), ZrString("kept"));  // not reached
    EXPECT_EQ(CanonicDestructor(&dict_, cls, data, 1), 0);
    std::free(data);
  }
}

// A class whose members are all basic is built and destroyed by the plan's
// routines of the type table: for every valid type, on memory of any content
// and on a zero-filled block, the same bytes as the walkers' member-by-member
// steps; zero-made values are left as the zero fill made them and get no
// destruction; the routines follow the manager's table.
TEST_F(MemberPlan, BasicClassesAreBuiltAndDestroyedByTheRoutinesOfTheTypeTable) {
  ZrTypeMgr* types = DefaultTypeMgr(nullptr);
  ASSERT_NE(types, nullptr);
  DefaultTypeMgr(types);
  unsigned short number = 770;
  for (char type = kZrTypeChar; type < kZrTypeIllegal; ++type) {
    SCOPED_TRACE(static_cast<int>(type));
    auto* cls = dict_.Add<ZrMetaPersClass>(("Basic" + std::to_string(type)).c_str(), ZrClassId(number++, 0), 1);
    TypedMember(cls, "n", kZrTypeLong);
    TypedMember(cls, "m", type, 2);
    TypedMember(cls, "s", kZrTypeString);
    ASSERT_EQ(cls->Prepare(), 0);
    const ZrMemberPlan* plan = cls->MemberPlan();
    ASSERT_NE(plan, nullptr);
    const ZrStepRoutines* routines = plan->RoutinesFor(*types);
    ASSERT_NE(routines, nullptr);
    EXPECT_TRUE(routines->direct);
    EXPECT_EQ(routines->table, types->Table());
    const bool zeroMade = types->Descriptor(type)->zeroMade != 0;
    EXPECT_EQ(routines->build[1], types->ConstructorPtrGet(type));
    EXPECT_EQ(routines->construct[1], zeroMade ? nullptr : types->ConstructorPtrGet(type));
    EXPECT_EQ(routines->destruct[1], zeroMade ? nullptr : types->DestructorPtrGet(type));
    EXPECT_EQ(routines->construct[0], nullptr);  // long
    EXPECT_EQ(routines->destruct[2], types->DestructorPtrGet(kZrTypeString));

    const size_t size = cls->GetInstanceSize();
    for (int fill : {0xa5, 0}) {
      SCOPED_TRACE(fill);
      std::vector<unsigned char> planned(size, static_cast<unsigned char>(fill));
      std::vector<unsigned char> byMember(planned);
      EXPECT_EQ(fill == 0 ? CanonicConstructZeroFilled(&dict_, cls, planned.data(), 1)
                          : CanonicConstructor(&dict_, cls, planned.data(), 1),
                0);
      ZrCanonicConstructor constructor(&dict_);
      for (uint32_t i = 0; i < plan->count; ++i)
        EXPECT_EQ(constructor.HandleMember(byMember.data() + plan->steps[i].offset, plan->steps[i].member), 0) << i;
      // A blob holds a block of its own: its values are compared, not its bytes.
      const bool own = type == kZrTypeBlob;
      auto bytes = [&](const std::vector<unsigned char>& block) {
        std::vector<unsigned char> seen(block);
        if (own) std::fill_n(seen.begin() + plan->steps[1].offset, 2 * types->MemLenGet(type, 1), 0);
        return seen;
      };
      EXPECT_EQ(bytes(planned), bytes(byMember));
      if (own)
        for (int i = 0; i < 2; ++i) {
          const ZrBlob& a = (&At<ZrBlob>(planned.data(), cls, 1))[i];
          const ZrBlob& b = (&At<ZrBlob>(byMember.data(), cls, 1))[i];
          EXPECT_FALSE(a.IsNullValue()) << i;
          EXPECT_EQ(a.IsNullValue(), b.IsNullValue()) << i;
        }
      At<ZrString>(planned.data(), cls, 2) = ZrString(std::string(100, 'p').c_str());
      At<ZrString>(byMember.data(), cls, 2) = ZrString(std::string(100, 'p').c_str());
      EXPECT_EQ(CanonicDestructor(&dict_, cls, planned.data(), 1), 0);
      ZrCanonicDestructor destructor(&dict_);
      for (uint32_t i = 0; i < plan->count; ++i)
        EXPECT_EQ(destructor.HandleMember(byMember.data() + plan->steps[i].offset, plan->steps[i].member), 0) << i;
      EXPECT_EQ(bytes(planned), bytes(byMember));
    }
  }

  // The fixed numbers' destruction leaves their values, the string's gives
  // its text back; an object made from the class holds zero numbers.
  auto* numbers = dict_.Add<ZrMetaPersClass>("Numbers", ZrClassId(820, 0), 1);
  TypedMember(numbers, "d", kZrTypeDouble);
  TypedMember(numbers, "w", kZrTypeWord, 3);
  TypedMember(numbers, "s", kZrTypeString);
  ASSERT_EQ(numbers->Prepare(), 0);
  auto* object = static_cast<ZrCanonicObject*>(ZrCanonicMakeObject(numbers, &dict_, nullptr, ZrNoSurrTuple, nullptr));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(At<double>(object->GetData(), numbers, 0), 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((&At<uint16_t>(object->GetData(), numbers, 1))[i], 0) << i;
  EXPECT_EQ(At<ZrString>(object->GetData(), numbers, 2), ZrString());
  At<ZrString>(object->GetData(), numbers, 2) = ZrString(std::string(80, 'q').c_str());
  delete object;

  // The routines of another table are built for it and kept beside the first.
  ZrTypeMgr old(3);
  ASSERT_NE(old.Table(), types->Table());
  const ZrMemberPlan* plan = numbers->MemberPlan();
  const ZrStepRoutines* current = plan->RoutinesFor(*types);
  const ZrStepRoutines* onOld = plan->RoutinesFor(old);
  ASSERT_NE(onOld, nullptr);
  EXPECT_NE(onOld, current);
  EXPECT_EQ(onOld->table, old.Table());
  EXPECT_EQ(onOld->build[2], old.ConstructorPtrGet(kZrTypeString));
  EXPECT_EQ(plan->RoutinesFor(*types), current);
  EXPECT_EQ(plan->RoutinesFor(old), onOld);

  // A member the routines do not answer sends the class to the walks: an
  // embedded member, or a basic member of an invalid type, whose
  // construction still fails with -2014 as its walk step does.
  auto* mixed = dict_.Add<ZrMetaPersClass>("Mixed", ZrClassId(821, 0), 1);
  TypedMember(mixed, "n", kZrTypeLong);
  LinkedMember<ZrNonPersClassMember>(mixed, "e", element_);
  ASSERT_EQ(mixed->Prepare(), 0);
  EXPECT_FALSE(mixed->MemberPlan()->RoutinesFor(*types)->direct);
  auto* invalid = dict_.Add<ZrMetaPersClass>("Invalid", ZrClassId(822, 0), 1);
  TypedMember(invalid, "s", kZrTypeString);
  TypedMember(invalid, "x", 50);
  ASSERT_EQ(invalid->Prepare(), 0);
  ASSERT_NE(invalid->MemberPlan(), nullptr);
  {
    EXPECT_FALSE(invalid->MemberPlan()->RoutinesFor(*types)->direct);
    std::vector<unsigned char> block(invalid->GetInstanceSize() + 8, 0);
    EXPECT_EQ(CanonicConstructor(&dict_, invalid, block.data(), 1), -2014);
    EXPECT_EQ(CanonicDestructor(&dict_, invalid, block.data(), 1), 0);
  }
}
