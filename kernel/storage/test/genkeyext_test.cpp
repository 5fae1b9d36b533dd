// Tests of the generic key extractor: its slots and registration name, the
// text it makes of an object's members under the parameters that choose
// them, a member path, objects that reference each other, the trace line,
// and the parameter lookup of the index contexts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configfixture.h"
#include "dictfixture.h"
#include "testconfig.h"
#include "zrgenkeyext.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmetatype.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

// An object of class "Doc": two strings, a long and a pointer to another
// Doc.
struct Doc : ZrObject {
  ZrString s1;
  ZrString s2;
  int32_t n = 0;
  // A plain pointer that Doc never deletes, so a test may point two stack objects at each other.
  Doc* other = nullptr;
};

// Measured on a live object, so the result includes whatever the base class ZrObject puts in front
// of the fields.
uint32_t Offset(const Doc& doc, const void* field) {
  return static_cast<uint32_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&doc));
}

// dict must stay declared before cls, because the initializer of cls already adds the class to it.
struct DocClass {
  TestDict dict;
  ZrMetaPersClass* cls = dict.Add<ZrMetaPersClass>("Doc", ZrClassId(700, 0), 1);

  DocClass() {
    for (auto [name, type] : {std::pair<const char*, char>{"s1", kZrTypeString}, {"s2", kZrTypeString},
                              {"n", kZrTypeLong}}) {
      auto* member = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
      member->SetName(ZrString(name));
      member->SetTypeId(type);
      member->SetAccessMethod(ZR_BY_VALUE);
      member->SetLinkState(ZR_MEMBER_LINKED);
      cls->AppendMember(member);
    }
    auto* other = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    other->SetName(ZrString("other"));
    other->SetLinkName(ZrString("Doc"));
    other->SetAccessMethod(ZR_BY_POINTER);
    // The class refers to itself through its own handle, which lets the tests build cycles of
    // Docs.
    other->SetResolvedType(cls->GetOwnHandle());
    other->SetLinkState(ZR_MEMBER_LINKED);
    cls->AppendMember(other);
    EXPECT_EQ(cls->Prepare(), 0);
    // The members lie on the fields of Doc.
    Doc sample;
    // The order has to match the order in which the members were appended, since position i of the
    // class is given the offset of fields[i]. A member added to Doc needs an entry here and a
    // higher loop bound.
    const void* fields[] = {&sample.s1, &sample.s2, &sample.n, &sample.other};
    for (long i = 0; i < 4; ++i) {
      ZrMemberParam* param = nullptr;
      cls->GetMemberParam(param, i, ZrSTART);
      param->SetOffset(Offset(sample, fields[i]));
    }
  }
};

// Joins the entries without a separator, so the blanks in the expected texts come from the
// stream's own data. Entries that cannot be fetched or have no data are left out, and the length
// comes from the stream, not from a terminator.
std::string Text(const ZrIndexDataStream& stream) {
  std::string text;
  for (uint32_t i = 0; i < stream.GetCount(); ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    if (stream.Get(data, length, i) == 0 && data != nullptr) text.append(static_cast<char*>(data), length);
  }
  return text;
}

// Takes a new extractor and stream per call, so nothing collected by one call shows up in the
// next. A failing extraction is reported here, and the text gathered so far is still returned.
std::string Fill(DocClass& doc, Doc& object, ZrParameterSet& parameters, ZrMemberPath* path = nullptr) {
  GenericIndexKeyExtractor extractor;
  ZrMultipleIndexDataStream stream(1);
  EXPECT_EQ(extractor.FillKeyStream(&object, doc.cls->GetOwnHandle(), path, stream, parameters, nullptr), 0);
  return Text(stream);
}

}  // namespace

TEST(GenericKeyExtractor, SlotsAndRegistrationName) {
  GenericIndexKeyExtractor extractor;
  EXPECT_EQ(extractor.GetName(), ZrString("generic"));
  EXPECT_EQ(extractor.CanFillFromBuffer(), 0);
  EXPECT_EQ(extractor.CanFillFromObject(), 1);
  ZrIndexDataStream* stream = nullptr;
  ASSERT_EQ(extractor.CreateKeyStream(stream), 0);
  auto* multiple = dynamic_cast<ZrMultipleIndexDataStream*>(stream);
  ASSERT_NE(multiple, nullptr);
  EXPECT_EQ(multiple->Responsible(), 1);
  delete stream;
  ZrMultipleIndexDataStream target(1);
  ZrParameterSet results(0);
  // The cast picks the overload for buffers. It refuses with -2999, in line with CanFillFromBuffer
  // giving 0, while the object overload at the end of the test answers a null object with -2002.
  EXPECT_EQ(extractor.FillKeyStream(static_cast<ZrPersClassBuffer*>(nullptr), nullptr, nullptr, target, results,
                                    nullptr),
            -2999);
  std::unique_ptr<ZrIndexKeyExtractor> made(ZrIndexKeyExtractor::Create(ZrString("generic")));
  EXPECT_NE(dynamic_cast<GenericIndexKeyExtractor*>(made.get()), nullptr);
  EXPECT_EQ(ZrIndexKeyExtractor::Create(ZrString("other")), nullptr);
  EXPECT_EQ(extractor.FillKeyStream(static_cast<ZrObject*>(nullptr), nullptr, nullptr, target, results, nullptr),
            -2002);
}

TEST(GenericKeyExtractor, ParametersChooseTheValues) {
  DocClass doc;
  Doc object;
  object.s1 = "s1";
  object.s2 = "s2";
  object.n = 42;
  struct Case {
    std::vector<std::pair<const char*, const char*>> parameters;
    const char* text;
  };
  // The text follows the order of the members in the class, not that of the parameters: long given
  // before ZrString still yields "s1 s2 42 ". An unknown type name leaves the string default in
  // force, includeMembers adds n to the strings, and excluding both strings yields an empty text
  // while the call still returns 0.
  const Case cases[] = {
      {{}, "s1 s2 "},
      // The types given replace the string type.
      {{{"includeType", "long"}}, "42 "},
      {{{"includeType", "long"}, {"includeType", "ZrString"}}, "s1 s2 42 "},
      {{{"includeType", "ZrString"}, {"includeType", "long"}, {"excludeMembers", "s1"}}, "s2 42 "},
      {{{"includeType", "nosuchtype"}}, "s1 s2 "},
      {{{"excludeMembers", "s1"}, {"excludeMembers", "s2"}}, ""},
      {{{"includeMembers", "n"}}, "s1 s2 42 "},
  };
  for (const Case& c : cases) {
    ZrParameterSet parameters(0);
    for (auto [name, value] : c.parameters) parameters.Append(ZrString(name), ZrString(value), 1);
    EXPECT_EQ(Fill(doc, object, parameters), c.text) << (c.parameters.empty() ? "none" : c.parameters[0].second);
  }
}

TEST(GenericKeyExtractor, MemberPathRestrictsTheText) {
  DocClass doc;
  Doc object;
  object.s1 = "first";
  object.s2 = "second";
  ZrMemberPath path;
  // Without the path the text would be "first second "; with it only s2 is taken, followed by its
  // blank.
  ASSERT_EQ(doc.cls->ResolveMember(ZrString("s2"), path, 0, nullptr), 0);
  ZrParameterSet parameters(0);
  EXPECT_EQ(Fill(doc, object, parameters, &path), "second ");
}

TEST(GenericKeyExtractor, ObjectsReferencingEachOtherAreWalkedOnce) {
  DocClass doc;
  Doc a, b;
  a.s1 = "a";
  b.s1 = "b";
  b.s2 = "b2";
  a.other = &b;
  // Closes the cycle. From a the walk gives "a ", a blank for the empty s2, then "b " and "b2 "
  // through other, and it stops at the way back to a.
  b.other = &a;
  ZrParameterSet parameters(0);
  // An empty string still gives its blank.
  EXPECT_EQ(Fill(doc, a, parameters), "a  b b2 ");
  EXPECT_EQ(Fill(doc, b, parameters), "b b2 a  ");
}

// An on-demand reference leads the walk to its target: the loaded object
// arrives at HandleZrObjectPtr under the reference's own identity. Here the
// reference is bound to no database, so the load fails (-2012) and the test
// hands the walker the target as the load would; the target must still be
// walked, and afterwards neither the reference nor the object is walked
// again.
TEST(GenericKeyExtractor, OnDemandTargetIsWalkedOnce) {
  DocClass doc;
  auto* onDemand = doc.dict.Add<ZrMetaOnDemand>("DocOnDemand", ZrClassId(701, 0), 2);
  onDemand->SetTargetHandle(doc.cls->GetOwnHandle());
  Doc target;
  target.s1 = "target";
  // The identity has to be set before GetID, because the reference is made from it and has to name
  // the same object.
  target.SetObjectId(ZrObjId(0, 5, 0));
  ZrRef ref;
  target.GetID(ref);
  ZrOnDemand reference(nullptr, ref);
  ZrTypeMgr types(5);
  ZrMultipleIndexDataStream stream(1);
  GenericIndexExtractorWalker walker(&types, &stream, nullptr);
  EXPECT_EQ(walker.HandleOnDemand(&reference, onDemand), -2012);
  ZrObject* loaded = &target;
  EXPECT_EQ(walker.HandleZrObjectPtr(&loaded, doc.cls), 0);
  // The two blanks belong to s1 and to the empty s2; other is null and adds nothing.
  EXPECT_EQ(Text(stream), "target  ");
  EXPECT_EQ(walker.HandleOnDemand(&reference, onDemand), 0);  // remembered: no second load
  EXPECT_EQ(walker.HandleZrObjectPtr(&loaded, doc.cls), 0);
  EXPECT_EQ(Text(stream), "target  ");
}

TEST(GenericKeyExtractor, TraceLineAtEveryCall) {
  DocClass doc;
  Doc object;
  object.SetObjectId(ZrObjId(0, 77, 3));
  ConsoleCapture& capture = ConsoleCapture::Install();
  ZrParameterSet parameters(0);
  parameters.Append(ZrString("includeType"), ZrString("long"), 0);
  ZrParameterSet transient(0);
  ZrMemberPath path;
  ASSERT_EQ(doc.cls->ResolveMember(ZrString("s1"), path, 0, nullptr), 0);
  {
    TestConfig config;
    config.Set("debug", "genericIndexExtractor", "1");
    // The trace is on only while this object lives. The Fill after the block adds no line, so
    // three calls give two lines.
    PublishedConfig published(&config);
    Fill(doc, object, parameters, &path);
    GenericIndexKeyExtractor extractor;
    ZrMultipleIndexDataStream stream(1);
    // An empty transient set is counted as 0, the same as the null that Fill passes. Without a
    // path the line names the class alone, Doc instead of Doc.s1.
    extractor.FillKeyStream(&object, doc.cls->GetOwnHandle(), nullptr, stream, parameters, &transient);
  }
  Fill(doc, object, parameters);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "GenericIndexExtractor::FillKeyStream Doc.s1 Object 3-77 PersParams: 1 TransParams: 0",
                                 "GenericIndexExtractor::FillKeyStream Doc Object 3-77 PersParams: 1 TransParams: 0",
                             }));
}

TEST(IndexContexts, FindParameter) {
  ZrParameterSet settings(0);
  settings.Append(ZrString("indexConvert2DupTree"), ZrString("1"), 0);
  const ZrString* value = nullptr;

  ZrIndexSessionContext session(nullptr, 0);
  EXPECT_EQ(session.FindParameter(ZrString("indexConvert2DupTree"), value), -2026);
  session.settings = &settings;
  EXPECT_EQ(session.FindParameter(ZrString("indexConvert2DupTree"), value), 0);
  EXPECT_EQ(*value, ZrString("1"));
  EXPECT_EQ(session.FindParameter(ZrString("other"), value), -2026);

  ZrIndexTypeMP path(nullptr, nullptr, 0);
  // The context is made while the path has no parameters and still finds them once SetParameters
  // has run, so the lookup goes through the path at the time of the call.
  ZrIndexOpenContext open(&path, 0, 0);
  EXPECT_EQ(open.FindParameter(ZrString("extractor"), value), -2026);
  ZrIndexOpenContext noPath(nullptr, 0, 0);
  EXPECT_EQ(noPath.FindParameter(ZrString("extractor"), value), -2026);
  ZrParameterSet pathParameters(0);
  pathParameters.Append(ZrString("extractor"), ZrString("generic"), 0);
  path.SetParameters(&pathParameters);
  EXPECT_EQ(open.FindParameter(ZrString("extractor"), value), 0);
  EXPECT_EQ(*value, ZrString("generic"));

  ZrIndexUpdateContext update(&path);
  EXPECT_EQ(update.FindParameter(ZrString("extractor"), value), 0);
  path.SetParameters(nullptr);
  EXPECT_EQ(update.FindParameter(ZrString("extractor"), value), -2026);

  ZrCoreContext core;
  // A plain ZrCoreContext answers -2999, which keeps it apart from the -2026 of a name that is not
  // found.
  EXPECT_EQ(core.FindParameter(ZrString("extractor"), value), -2999);
}
