// Index descriptions: the key flags, the key lengths of the entry kinds and
// their index member paths on classes of a dictionary held in memory,
// against a service without status (maximum 254) and one whose maximum is
// 40; preparing a definition with the "disable" keys and the "index" trace;
// ZrSecRef.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configfixture.h"
#include "dictfixture.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zradminl.h"
#include "zrfunctor.h"
#include "zridxdesc.h"
#include "zridxstub.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrkeyext.h"
#include "zrroot.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrtypemgr.h"

namespace {

// The built-in service, with a key-layout status of a given maximum when
// `maximum` is not 0.
class LimitService : public ZrStubIndexService {
 public:
  LimitService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  // Clears the result first, so a refused request leaves null behind. Only the key-layout kind is
  // answered, with a newly allocated status; any other kind, or a maximum of 0, gives -5105, and
  // the entries then work with their own maximum of 254.
  int GetStatus(const ZrIndexSpec*, unsigned short kind, ZrIndexStatus*& status, ZrIndexStatusRequest*) const override {
    status = nullptr;
    if (maximum == 0 || kind != ZR_INDEX_STATUS_KEY_LAYOUT) return -5105;
    auto* layout = new ZrIndexKeyStatus(kind);
    layout->maxKeyLength = maximum;
    status = layout;
    return 0;
  }
  unsigned short HasTransactions() const override { return transactions; }
  // Unsigned, so that a maximum such as 0x8000 reaches the status as 32768.
  uint16_t maximum = 0;
  unsigned short transactions = 0;
};

// An administration object whose services are the test's.
class ServiceAdmin : public ZrLocalAdmin {
 public:
  ServiceAdmin(ZrBase* base, LimitService* service) : ZrLocalAdmin(base, 0), service_(service) {}
  // Records the name before it answers, so refused requests are listed too. The service is handed
  // out even when answer is an error code; the caller has to go by the return value.
  int GetIndexService(const ZrString& name, ZrIndexService*& service) override {
    asked.push_back(name.StrGet());
    service = service_;
    return answer;
  }
  std::vector<std::string> asked;
  int answer = 0;

 private:
  LimitService* service_;
};

class IndexDict : public TestDict {
 public:
  // The logical name is the part after "schemata" in the configuration sections that the disabling
  // test sets up, so the two have to agree.
  IndexDict() { logicalName_ = "people"; }
  // admin_ lies in the base class; this opens it to the fixture.
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
};

// Builds a member by hand in the linked state, as no dictionary load does it here. With items at 0
// the array size is left alone and the member is a single value.
ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type, uint32_t items = 0) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  if (items != 0) member->SetNumArrItems(items);
  cls->AppendMember(member);
  return member;
}

// A member of `cls` that holds a `type` in the given way.
ZrNonPersClassMember* AddClassMember(ZrMetaClass* cls, const char* name, ZrMetaClass* type,
                                     int32_t access = ZR_BY_VALUE) {
  auto* member = new ZrNonPersClassMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(name);
  member->SetAccessMethod(access);
  // The type may be cls itself, which is how the tests build a class that embeds itself.
  member->SetResolvedType(type->GetOwnHandle());
  cls->AppendMember(member);
  return member;
}

// Makes an entry of the given kind. The flags carry the mark bits and the significance in one
// value, so 10 asks for ten significant bytes and ZR_KEY_UNIQUE for a unique key. The caller holds
// the result until it appends it to a holder or deletes it.
template <typename Entry>
Entry* NewEntry(ZrBase* base, const char* member, uint16_t flags = 0) {
  auto* entry = new Entry(base, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(ZrString(member));
  entry->SetKeyFlags(flags);
  return entry;
}

// An index description of the class named `index` over `entry`.
ZrIndexDesc* AddIndex(ZrMetaPersClass* cls, const char* index, ZrIdxEntry* entry, const char* declaring = nullptr,
                      const char* service = "") {
  // Two objects stand for one index: the definition, with the declaring class, the service and the
  // entry, and the description that ties it to cls. They carry the same index name. The declaring
  // class is cls unless another name is given.
  auto* definition = new ZrIdxDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
  definition->SetClassName(declaring != nullptr ? ZrString(declaring) : cls->GetName());
  definition->SetIndexName(ZrString(index));
  definition->SetServiceName(ZrString(service));
  // Without an entry the description still takes its place in the class's list, which is all that
  // the test of the index numbers needs.
  if (entry != nullptr) definition->AppendIdxEntry(entry);
  auto* desc = new ZrIndexDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
  desc->SetIndexName(ZrString(index));
  desc->SetDesc(definition);
  cls->AppendIdxDesc(desc);
  return desc;
}

// Gives null for a position without a path, so a test can assert on the result before it uses it.
ZrIndexMP* PathAt(ZrMetaPersClass* cls, long position) {
  ZrIndexMP* path = nullptr;
  return cls->GetIndexMP(path, position) == 0 ? path : nullptr;
}

class IndexDescTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so the administration object
  // already exists here. It is set before the class is added, and so before a test can prepare an
  // index that asks for a service.
  IndexDescTest() {
    dict_.SetAdmin(admin_);
    person_ = dict_.Add<ZrMetaPersClass>("Person", ZrClassId(200, 0));
  }
  IndexDict dict_;
  LimitService service_;
  ServiceAdmin* admin_ = new ServiceAdmin(&dict_, &service_);  // the base deletes it
  ZrMetaPersClass* person_;
};

}  // namespace

TEST(IdxEntry, KeyFlagAccessorsKeepTheOtherBits) {
  ZrIdxMemberEntry entry;
  entry.SetKeyFlags(0xE000);
  // The value overlaps the descending bit 0x2000, yet the significance reads back as 0x0ABC: the
  // mark bits are not part of it.
  entry.SetSignificance(0x2ABC);
  EXPECT_EQ(entry.GetKeyFlags(), 0xEABC);
  EXPECT_EQ(entry.GetSignificance(), 0x0ABC);
  EXPECT_EQ(entry.IsUnique(), 1);
  EXPECT_EQ(entry.IsDescending(), 1);
  EXPECT_EQ(entry.UseCodeset(), 1);
  // Clearing the three marks leaves 0x0ABC. Setting them again one by one shows the bit of each:
  // 0x2000 for descending, 0x4000 for the code set and 0x8000 for unique, with the significance
  // untouched throughout.
  entry.ClearUnique();
  entry.ClearDescending();
  entry.ClearUseCodeset();
  EXPECT_EQ(entry.GetKeyFlags(), 0x0ABC);
  entry.SetDescending();
  EXPECT_EQ(entry.GetKeyFlags(), 0x2ABC);
  entry.SetUseCodeset();
  EXPECT_EQ(entry.GetKeyFlags(), 0x6ABC);
  entry.SetUnique();
  EXPECT_EQ(entry.GetKeyFlags(), 0xEABC);

  // The target is of another kind on purpose: Copy carries the flags and names that the kinds
  // share and returns the target.
  ZrIdxFulltextEntry target;
  entry.SetIndexName("ix");
  entry.SetServiceName("verity");
  EXPECT_EQ(entry.Copy(&target), &target);
  EXPECT_EQ(target.GetKeyFlags(), 0xEABC);
  EXPECT_STREQ(target.GetIndexName().StrGet(), "ix");
  EXPECT_STREQ(target.GetServiceName().StrGet(), "verity");
}

TEST(IdxEntry, KindsCastToThemselvesOnly) {
  ZrIdxMemberEntry member;
  ZrIdxClassEntry cls;
  ZrIdxCompoundEntry compound;
  ZrIdxFulltextEntry fulltext;
  // The order of this array is what the loop compares against: entry i may answer only the i-th
  // cast, so all sixteen pairs of kind and cast are checked.
  ZrIdxEntry* kinds[] = {&member, &cls, &compound, &fulltext};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds[i]->cast2ZrIdxMemberEntry() != nullptr, i == 0);
    EXPECT_EQ(kinds[i]->cast2ZrIdxClassEntry() != nullptr, i == 1);
    EXPECT_EQ(kinds[i]->cast2ZrIdxCompoundEntry() != nullptr, i == 2);
    EXPECT_EQ(kinds[i]->cast2ZrIdxFulltextEntry() != nullptr, i == 3);
  }
  EXPECT_EQ(member.GetClassIdentifier().GetLocalClassId().number, 31);
  EXPECT_EQ(cls.GetClassIdentifier().GetLocalClassId().number, 40);
  EXPECT_EQ(compound.GetClassIdentifier().GetLocalClassId().number, 41);
  EXPECT_EQ(fulltext.GetClassIdentifier().GetLocalClassId().number, 32);
}

TEST(IdxEntry, KeyLengthsByKind) {
  // The key part is the fixed length plus the significance. A significance of 0 becomes 10, so a
  // fixed length of 6 gives 16. With the code set a string counts its significance twice, 6 + 2 *
  // 10 = 26. The last case shows that the fixed length 6 marks a string: with 4 the same flag adds
  // nothing, and 4 + 7 stays 11.
  struct Case {
    const char* what;
    uint16_t flags;
    int16_t fixed;
    short total;
    short significance;
  } cases[] = {
      {"string, significance 0", 0, 6, 16, 10},        {"string with code set", 0x4000, 6, 26, 10},
      {"fixed part 4, significance 7", 7, 4, 11, 7},    {"code set, not a string", 0x4007, 4, 11, 7},
  };
  for (const Case& c : cases) {
    ZrIdxMemberEntry entry;
    entry.SetKeyFlags(c.flags);
    entry.SetFixedLength(c.fixed);
    short total = 0;
    ASSERT_EQ(entry.AddKeyLength(total), 0) << c.what;
    EXPECT_EQ(total, c.total) << c.what;
    EXPECT_EQ(entry.GetSignificance(), c.significance) << c.what;
  }
  ZrIdxFulltextEntry fulltext;
  // Starts above 0 to show that the length is added to the total: 3 + 8 = 11.
  short total = 3;
  EXPECT_EQ(fulltext.AddKeyLength(total), 0);
  EXPECT_EQ(total, 11);
  EXPECT_EQ(fulltext.GetSignificance(), 8);
}

TEST_F(IndexDescTest, StringMemberGetsSignificanceTenAndItsKeyPart) {
  AddTyped(person_, "name", kZrTypeString);
  struct Case {
    uint16_t flags;
    int keyLength;
  } cases[] = {{0, 16}, {ZR_KEY_CODESET, 26}};
  for (const Case& c : cases) {
    auto* entry = NewEntry<ZrIdxMemberEntry>(&dict_, "name", c.flags);
    ASSERT_EQ(entry->BuildIndexMP(person_, person_, nullptr), 0);
    EXPECT_EQ(entry->GetSignificance(), 10);
    EXPECT_EQ(entry->GetFixedLength(), 6);
    // The class keeps the path of the earlier round, so the one just built is looked up at the
    // last position.
    ZrIndexMP* path = PathAt(person_, static_cast<long>(person_->GetNumIndexMPs()) - 1);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->GetKeyLength(), c.keyLength);
    EXPECT_EQ(path->GetIdxEntry(), entry);
    EXPECT_NE(path->cast2ZrIndexTypeMP(), nullptr);
    delete entry;  // the paths keep pointing at it only while the test looks
  }
}

TEST_F(IndexDescTest, FixedMembersTakeTheirStoredLengthTimesTheArrayItems) {
  AddTyped(person_, "age", kZrTypeLong);
  AddTyped(person_, "codes", kZrTypeShort, 3);
  // A long gives 4 and three shorts give 3 * 2 = 6. A significance already in the flags is kept,
  // so 3 on the long stays 3. The fixed length stays 0, unlike the 6 of a string.
  struct Case {
    const char* member;
    uint16_t flags;
    short significance;
  } cases[] = {{"age", 0, 4}, {"codes", 0, 6}, {"age", 3, 3}};
  for (const Case& c : cases) {
    ZrIdxMemberEntry entry(&dict_, nullptr, ZrNoSurrTuple);
    entry.SetMemberName(c.member);
    entry.SetKeyFlags(c.flags);
    ASSERT_EQ(entry.BuildIndexMP(person_, person_, nullptr), 0) << c.member;
    EXPECT_EQ(entry.GetSignificance(), c.significance) << c.member;
    EXPECT_EQ(entry.GetFixedLength(), 0) << c.member;
  }
}

TEST_F(IndexDescTest, PathsCarryTheIndexNumberUniquenessAndDescendingMark) {
  AddTyped(person_, "age", kZrTypeLong);
  // Both descriptions have no entry and serve only to number the names from 1, so byAge becomes 2.
  // The entries are tied to them by index name alone, and a name that is not in the list gives -1.
  AddIndex(person_, "byName", nullptr);
  AddIndex(person_, "byAge", nullptr);
  auto* entry = NewEntry<ZrIdxMemberEntry>(&dict_, "age", ZR_KEY_UNIQUE | ZR_KEY_DESCENDING);
  entry->SetIndexName("byAge");
  auto* other = NewEntry<ZrIdxMemberEntry>(&dict_, "age");
  other->SetIndexName("unlisted");
  ASSERT_EQ(entry->BuildIndexMP(person_, person_, nullptr), 0);
  ASSERT_EQ(other->BuildIndexMP(person_, person_, nullptr), 0);
  // Built second but found first, because the paths are ordered by index number and not by the
  // time they were attached.
  ZrIndexMP* unlisted = PathAt(person_, 0);  // -1 sorts first
  ZrIndexMP* byAge = PathAt(person_, 1);
  ASSERT_NE(byAge, nullptr);
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(byAge->GetLogicalIndexNumber(), 2);
  EXPECT_EQ(byAge->AllowsDuplicates(), 0);
  EXPECT_EQ(byAge->IsDescending(), 1);
  EXPECT_EQ(unlisted->GetLogicalIndexNumber(), -1);
  EXPECT_EQ(unlisted->AllowsDuplicates(), 1);
  EXPECT_EQ(unlisted->IsDescending(), 0);
  delete entry;
  delete other;
}

TEST_F(IndexDescTest, CompoundKeysAgainstTheServicesMaximum) {
  AddTyped(person_, "age", kZrTypeLong);
  AddTyped(person_, "name", kZrTypeString);
  // The long takes 4 bytes and the string 6 plus its significance. So 250 gives 260 and is over
  // 254, 244 gives exactly 254 and fits, and under a maximum of 40 a significance of 30 just fits
  // while 31 gives 41 and is refused.
  struct Case {
    uint16_t maximum;  // 0: no status (254)
    short nameSignificance;
    int result;
    short significance;
  } cases[] = {
      {0, 250, -2062, 0}, {0, 10, 0, 20}, {40, 30, 0, 40}, {40, 31, -2062, 0}, {0, 244, 0, 254},
      // Maximums with the top bit set are large, not negative.
      {0x8000, 10, 0, 20}, {0xFFFF, 10, 0, 20},
  };
  for (const Case& c : cases) {
    service_.maximum = c.maximum;
    ZrIdxCompoundEntry compound(&dict_, nullptr, ZrNoSurrTuple);
    // The same members are described anew in each round, because the compound holds its components
    // and building a path writes the significance into them.
    compound.Append(NewEntry<ZrIdxMemberEntry>(&dict_, "age"));
    compound.Append(NewEntry<ZrIdxMemberEntry>(&dict_, "name", static_cast<uint16_t>(c.nameSignificance)));
    // Taken before the call so that a refusal can be seen to leave the class as it was: the count
    // grows by one path for the whole compound, or not at all. On success the same number is the
    // position of the new path.
    uint32_t before = person_->GetNumIndexMPs();
    EXPECT_EQ(compound.BuildIndexMP(person_, person_, nullptr), c.result) << c.nameSignificance;
    // A refused compound keeps the significance 0; an accepted one gets the sum of its components'
    // key parts, which is also the key length of the path.
    EXPECT_EQ(compound.GetSignificance(), c.significance) << c.nameSignificance;
    EXPECT_EQ(person_->GetNumIndexMPs(), before + (c.result == 0 ? 1 : 0));
    if (c.result == 0) {
      ZrIndexMP* path = PathAt(person_, static_cast<long>(before));
      ASSERT_NE(path->cast2ZrIndexCompoundMP(), nullptr);
      EXPECT_EQ(path->cast2ZrIndexCompoundMP()->GetNumComponents(), 2u);
      EXPECT_EQ(path->GetKeyLength(), c.significance);
    }
  }
}

TEST_F(IndexDescTest, ClassEntryIndexesAMemberOfTheEmbeddedClass) {
  auto* address = dict_.Add<ZrMetaNonPersClass>("Address", ZrClassId(201, 0));
  // zip belongs to Address alone, so the inner entry can be resolved only in the class that home
  // leads to, not in Person.
  AddTyped(address, "zip", kZrTypeLong);
  auto* embedded = new ZrNonPersClassMember(&dict_, nullptr, ZrNoSurrTuple);
  embedded->SetName("home");
  embedded->SetAccessMethod(ZR_BY_VALUE);
  embedded->SetResolvedType(address->GetOwnHandle());
  person_->AppendMember(embedded);
  AddTyped(person_, "age", kZrTypeLong);

  ZrIdxClassEntry entry(&dict_, nullptr, ZrNoSurrTuple);
  entry.SetMemberName("home");
  entry.SetSubEntry(NewEntry<ZrIdxMemberEntry>(&dict_, "zip"));
  // Set on the outer entry only. Building the path hands the name down, and the inner entry is
  // checked for it below.
  entry.SetServiceName("verity");
  ASSERT_EQ(entry.BuildIndexMP(person_, person_, nullptr), 0);
  EXPECT_EQ(entry.GetSignificance(), 4);
  EXPECT_STREQ(entry.GetSubEntry()->GetServiceName().StrGet(), "verity");
  ZrIndexMP* path = PathAt(person_, 0);
  ASSERT_NE(path, nullptr);
  ASSERT_NE(path->cast2ZrIndexClassMP(), nullptr);
  // The outer path has no key bytes of its own: its length 4 is that of the inner path over the
  // long zip.
  ZrIndexMP* sub = path->cast2ZrIndexClassMP()->GetSubPath();
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetKeyLength(), 4);
  EXPECT_EQ(path->GetKeyLength(), 4);

  // A typed member designates no class.
  ZrIdxClassEntry onTyped(&dict_, nullptr, ZrNoSurrTuple);
  onTyped.SetMemberName("age");
  onTyped.SetSubEntry(NewEntry<ZrIdxMemberEntry>(&dict_, "zip"));
  // The entry has an inner entry and its member exists, so the refusal comes from the member being
  // a plain long. The path count stays at the 1 of the first entry.
  EXPECT_EQ(onTyped.BuildIndexMP(person_, person_, nullptr), -2998);
  EXPECT_EQ(person_->GetNumIndexMPs(), 1u);
}

// A compound that can be cut out of itself again.
class LoopCompound : public ZrIdxCompoundEntry {
 public:
  LoopCompound(ZrBase* base) : ZrIdxCompoundEntry(base, nullptr, ZrNoSurrTuple) {}
  // Has to run before the compound is destroyed, or it would still find itself among the
  // components it lets go.
  void Cut() { components_.Remove(this); }
};

// A visitor that follows a class entry into its inner entry.
struct FollowingVisitor : ZrIdxEntryFunctor {
  // Calls the visitor again on the inner entry and has no end condition of its own. On a cycle it
  // is the base functor's call operator that has to stop the visit and return -2089.
  int HandleZrIdxClassEntry(ZrIdxClassEntry* entry) override { return (*this)(entry->GetSubEntry()); }
};

// A damaged dictionary whose entry names itself, or the compound that holds
// it, as its inner entry, or a compound that is its own component: the key
// length, the path, the comparison and a visit are refused with -2089 and a
// clone is null, instead of recursing until the stack ends; no path is
// attached.
TEST_F(IndexDescTest, EntriesNestedInThemselvesAreRefused) {
  // A class that embeds itself, so that the member is found at every level.
  auto* node = dict_.Add<ZrMetaNonPersClass>("Node", ZrClassId(202, 0));
  // With the member next present at every level, a failing path cannot be put down to a missing
  // member, which would give -2105.
  AddClassMember(node, "next", node);
  AddClassMember(person_, "next", node);

  enum Shape { kClassInItself, kClassInItsCompound, kCompoundInItself };
  enum Step { kKeyLength, kPath, kClone, kSame, kVisit };
  const char* shapes[] = {"class entry in itself", "class entry in its compound", "compound in itself"};
  const char* steps[] = {"key length", "path", "clone", "comparison", "visit"};
  // Each of the fifteen pairs of shape and step gets freshly built entries, so one step cannot
  // leave a state behind that makes the next one pass.
  for (Shape shape : {kClassInItself, kClassInItsCompound, kCompoundInItself}) {
    for (Step step : {kKeyLength, kPath, kClone, kSame, kVisit}) {
      SCOPED_TRACE(std::string(shapes[shape]) + ", " + steps[step]);
      LoopCompound compound(&dict_);
      ZrIdxClassEntry* entry = nullptr;
      ZrIdxEntry* top = &compound;
      if (shape == kCompoundInItself) {
        compound.Append(&compound);
      } else {
        entry = NewEntry<ZrIdxClassEntry>(&dict_, "next");
        if (shape == kClassInItsCompound) {
          // The cycle has two links: the compound holds the entry, and the entry names the
          // compound as its inner entry. The compound stays the starting point.
          compound.Append(entry);
          entry->SetSubEntry(&compound);
        } else {
          entry->SetSubEntry(entry);
          top = entry;
        }
      }
      uint32_t before = person_->GetNumIndexMPs();
      short total = 0;
      FollowingVisitor visitor;
      switch (step) {
        case kKeyLength:
          EXPECT_EQ(top->AddKeyLength(total), -2089);
          break;
        case kPath:
          EXPECT_EQ(top->BuildIndexMP(person_, person_, nullptr), -2089);
          break;
        case kClone:
          EXPECT_EQ(top->Clone(), nullptr);
          break;
        case kSame:
          // The entry is compared with itself, so both sides run round the same cycle; even for
          // one and the same object the answer is the error and not a match.
          EXPECT_EQ(top->SameDescription(top), -2089);
          break;
        case kVisit:
          EXPECT_EQ(visitor(top), -2089);
          break;
      }
      EXPECT_EQ(person_->GetNumIndexMPs(), before);
      // The cycles are undone before the locals go out of scope. Only in the first shape is the
      // entry held by nobody else, so the test lets it go itself; in the second the compound holds
      // it, and a further Forget would release it twice.
      if (shape == kCompoundInItself) compound.Cut();
      if (entry != nullptr) entry->SetSubEntry(nullptr);
      if (shape == kClassInItself) entry->Forget(nullptr, nullptr);
    }
  }
}

// Entries that count their destruction.
int destroyedEntries = 0;
struct CountedClassEntry : ZrIdxClassEntry {
  ~CountedClassEntry() override { ++destroyedEntries; }
};
struct CountedCompound : ZrIdxCompoundEntry {
  ~CountedCompound() override { ++destroyedEntries; }
};

// A definition over entries nested in themselves, each inner entry and
// component holding its link as a load gives it: releasing the definition
// frees every entry once, instead of leaving the cycle to keep itself (or
// freeing an entry twice). A component held twice without a cycle is freed
// too.
TEST(IdxDescRelease, EntriesNestedInThemselvesAreFreedWithTheirDefinition) {
  enum Shape { kClassInItself, kClassInItsCompound, kCompoundInItself, kClassInItsInner, kSharedComponent };
  struct Case {
    const char* what;
    Shape shape;
    int entries;
  } cases[] = {
      {"class entry in itself", kClassInItself, 1},
      {"class entry in its compound", kClassInItsCompound, 2},
      {"compound in itself", kCompoundInItself, 1},
      {"class entry in its inner entry", kClassInItsInner, 2},
      {"a component held twice", kSharedComponent, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    destroyedEntries = 0;
    // Made with new and released through Forget, because the release by links is what is being
    // tested.
    auto* definition = new ZrIdxDesc;
    // `held` takes the link its new holder keeps.
    auto held = [](ZrIdxEntry* entry) {
      entry->Remember();
      return entry;
    };
    switch (c.shape) {
      case kClassInItself: {
        auto* entry = new CountedClassEntry;
        // The entry has two links, one held by itself and one by the definition. When the
        // definition lets go, one remains, so a release that only counts would never free it.
        entry->SetSubEntry(held(entry));
        definition->AppendIdxEntry(entry);
        break;
      }
      case kClassInItsCompound: {
        auto* compound = new CountedCompound;
        auto* entry = new CountedClassEntry;
        compound->Append(entry);
        entry->SetSubEntry(held(compound));
        definition->AppendIdxEntry(compound);
        break;
      }
      case kCompoundInItself: {
        auto* compound = new CountedCompound;
        compound->Append(held(compound));
        definition->AppendIdxEntry(compound);
        break;
      }
      case kClassInItsInner: {
        auto* outer = new CountedClassEntry;
        auto* inner = new CountedClassEntry;
        outer->SetSubEntry(inner);
        // The outer entry is held by the definition and by its own inner entry, and the inner
        // entry by the outer one alone. Both have to go when the definition does, hence 2.
        inner->SetSubEntry(held(outer));
        definition->AppendIdxEntry(outer);
        break;
      }
      case kSharedComponent: {
        auto* compound = new CountedCompound;
        auto* entry = new CountedClassEntry;
        compound->Append(entry);
        // The same entry stands twice in the compound, with a link for each place. There is no
        // cycle here, and the expected 2 is the compound and the entry, freed once each.
        compound->Append(held(entry));
        definition->AppendIdxEntry(compound);
        break;
      }
    }
    definition->Forget(nullptr, nullptr);
    // Too low a count means that a cycle kept itself alive, too high a count that an entry was
    // destroyed more than once.
    EXPECT_EQ(destroyedEntries, c.entries);
  }
}

// An index whose entry is nested in itself cannot be cloned: neither can
// its definition, its index description nor its class, instead of a clone
// without the entry that prepares as an index with no key. A sound index
// next to it still clones.
TEST_F(IndexDescTest, IndexesOverEntriesNestedInThemselvesAreNotCloned) {
  auto* node = dict_.Add<ZrMetaNonPersClass>("Node", ZrClassId(202, 0));
  AddClassMember(node, "next", node);
  AddClassMember(person_, "next", node);
  AddTyped(person_, "age", kZrTypeLong);

  enum Level { kDefinition, kIndex, kClass };
  const char* levels[] = {"definition", "index description", "class"};
  // Counts up through the six rounds, so each class gets its own name and identifier in the one
  // dictionary, Looped203 to Looped208.
  int16_t number = 203;
  for (bool nested : {false, true}) {
    for (Level level : {kDefinition, kIndex, kClass}) {
      SCOPED_TRACE(std::string(levels[level]) + (nested ? ", nested entry" : ", sound entry"));
      std::string name = "Looped" + std::to_string(number);
      auto* cls = dict_.Add<ZrMetaPersClass>(name.c_str(), ZrClassId(number++, 0));
      AddClassMember(cls, "next", node);
      auto* entry = NewEntry<ZrIdxClassEntry>(&dict_, "next");
      // The cast gives both branches a common type. The sound inner entry names a member that Node
      // does not have; that does no harm, as no path is built in this test.
      entry->SetSubEntry(nested ? static_cast<ZrIdxEntry*>(entry) : NewEntry<ZrIdxMemberEntry>(&dict_, "age"));
      ZrIndexDesc* index = AddIndex(cls, "byNext", entry);
      ZrObject* clone = nullptr;
      switch (level) {
        case kDefinition:
          clone = index->GetDesc()->Clone();
          break;
        case kIndex:
          clone = index->Clone();
          break;
        case kClass:
          clone = cls->Clone();
          break;
      }
      EXPECT_EQ(clone != nullptr, !nested);
      delete clone;
      // Opens the cycle again, since the class and its index live on in the dictionary until the
      // fixture is torn down. A null clone needs no case of its own above, as deleting null does
      // nothing.
      if (nested) entry->SetSubEntry(nullptr);
    }
  }
}

TEST_F(IndexDescTest, FulltextPathMarksAndTheServicesTransactions) {
  AddTyped(person_, "text", kZrTypeString);
  AddTyped(person_, "count", kZrTypeLong);
  service_.transactions = 1;
  // The value of "explicit" decides when it is given, and "defaultValue" is then not used: "true"
  // beside "false" sets only the explicit mark. With the default alone, "true" sets both marks.
  // Neither parameter, or an explicit "false", leaves just the transactions mark, which comes from
  // the service.
  struct Case {
    const char* member;
    const char* explicitValue;  // null: none
    const char* defaultValue;
    uint32_t maintenance;
  } cases[] = {
      {"text", nullptr, nullptr, ZrIndexMP::kTransactions},
      {"count", nullptr, "true", ZrIndexMP::kTransactions | ZrIndexMP::kExplicit | ZrIndexMP::kDefaultValue},
      {"text", "true", "false", ZrIndexMP::kTransactions | ZrIndexMP::kExplicit},
      {"count", "false", nullptr, ZrIndexMP::kTransactions},
  };
  long position = 0;
  for (const Case& c : cases) {
    auto* entry = NewEntry<ZrIdxFulltextEntry>(&dict_, c.member);
    if (c.explicitValue != nullptr) entry->Parameters().Append("explicit", c.explicitValue, 0);
    if (c.defaultValue != nullptr) entry->Parameters().Append("defaultValue", c.defaultValue, 0);
    ASSERT_EQ(entry->BuildIndexMP(person_, person_, nullptr), 0) << c.member;
    ZrIndexMP* path = PathAt(person_, position++);
    ASSERT_NE(path, nullptr);
    EXPECT_NE(path->cast2ZrIndexFulltextMP(), nullptr);
    EXPECT_EQ(path->GetMaintenance(), c.maintenance) << c.member;
    EXPECT_EQ(path->GetKeyLength(), 8);
    // The path points at the entry's own parameters and has no copy, so it can be asked for them
    // only as long as the entry lives. The entry is therefore deleted after the last check.
    EXPECT_EQ(path->GetParameters(), &entry->Parameters());
    EXPECT_EQ(entry->GetSignificance(), 8);
    // The member path of the indexed member, by which explicit index calls
    // over that member find the path.
    ZrMemberPath member;
    ASSERT_EQ(person_->ResolveMember(ZrString(c.member), member, 1, nullptr), 0);
    ASSERT_NE(path->GetMemberPath(), nullptr) << c.member;
    EXPECT_EQ(path->IsOverMembers(member), 1) << c.member;
    delete entry;
  }
}

TEST_F(IndexDescTest, FulltextExtractorFromTheRootOrAConsoleLine) {
  AddTyped(person_, "text", kZrTypeString);
  TestConfig config;
  // Needed for the console line about the missing extractor that is expected at the end.
  config.Set("debug", "fulltext", "1");
  PublishedConfig published(&config);
  ConsoleCapture& console = ConsoleCapture::Install();
  // ZARN gives access to a pointer shared by the whole process. The old value is kept and put back
  // before the local root is destroyed, or later tests would be left with a dangling pointer.
  ZrRoot* previous = ZrBase::ZARN();
  ZrRoot root(nullptr);
  ZrBase::ZARN() = &root;
  ZrIndexKeyExtractor mine("mine");
  root.AppendIndexExtractor(mine);
  const char* names[] = {"mine", "absent"};
  for (const char* name : names) {
    auto* entry = NewEntry<ZrIdxFulltextEntry>(&dict_, "text");
    entry->Parameters().Append("extractor", name, 0);
    // Asserted for both names: an extractor that cannot be found does not fail the build. The path
    // is attached all the same, with a null extractor.
    ASSERT_EQ(entry->BuildIndexMP(person_, person_, nullptr), 0);
    delete entry;
  }
  // The root was given the test's own object, so it is taken out again before either of them goes
  // out of scope.
  root.RemoveIndexExtractor(mine);
  ZrBase::ZARN() = previous;
  ASSERT_EQ(person_->GetNumIndexMPs(), 2u);
  EXPECT_EQ(PathAt(person_, 0)->GetExtractor(), &mine);
  EXPECT_EQ(PathAt(person_, 1)->GetExtractor(), nullptr);
  EXPECT_EQ(console.Lines(),
            std::vector<std::string>{"IndexKeyExtractor absent is not available for use in Person"});
}

TEST_F(IndexDescTest, ContainerMembersAreMultiValuedAndRefusedInCompounds) {
  auto* longs = dict_.Add<ZrMetaTypeSet>("ZrLongCSet", ZrClassId(202, 0));
  // The element type gives the key its length: the set of longs gets the significance 4, as a
  // single long does.
  longs->SetTypeId(kZrTypeLong);
  auto* numbers = new ZrContainerMember(&dict_, nullptr, ZrNoSurrTuple);
  numbers->SetName("numbers");
  numbers->SetResolvedType(longs->GetOwnHandle());
  person_->AppendMember(numbers);
  AddTyped(person_, "age", kZrTypeLong);

  ZrIdxMemberEntry alone(&dict_, nullptr, ZrNoSurrTuple);
  alone.SetMemberName("numbers");
  ASSERT_EQ(alone.BuildIndexMP(person_, person_, nullptr), 0);
  EXPECT_EQ(alone.GetSignificance(), 4);
  ASSERT_EQ(person_->GetNumIndexMPs(), 1u);
  EXPECT_EQ(PathAt(person_, 0)->IsMultiValued(), 1);

  ZrIdxCompoundEntry compound(&dict_, nullptr, ZrNoSurrTuple);
  compound.Append(NewEntry<ZrIdxMemberEntry>(&dict_, "age"));
  compound.Append(NewEntry<ZrIdxMemberEntry>(&dict_, "numbers"));
  // Alone the container is accepted as a multi-valued path, but as a component it is refused with
  // -5103, even next to a sound one. Nothing is attached, so the count stays at 1.
  EXPECT_EQ(compound.BuildIndexMP(person_, person_, nullptr), -5103);
  EXPECT_EQ(person_->GetNumIndexMPs(), 1u);
}

TEST_F(IndexDescTest, BuildFailures) {
  // A class member held by pointer makes no path.
  auto* address = dict_.Add<ZrMetaNonPersClass>("Address", ZrClassId(201, 0));
  auto* pointer = new ZrNonPersClassMember(&dict_, nullptr, ZrNoSurrTuple);
  pointer->SetName("where");
  pointer->SetAccessMethod(ZR_BY_POINTER);
  pointer->SetResolvedType(address->GetOwnHandle());
  person_->AppendMember(pointer);
  ZrIdxMemberEntry onPointer(&dict_, nullptr, ZrNoSurrTuple);
  onPointer.SetMemberName("where");
  // The same member gives two codes, depending on the kind of entry: -2998 for a member entry here
  // and -2999 for the class entry below.
  EXPECT_EQ(onPointer.BuildIndexMP(person_, person_, nullptr), -2998);
  ZrIdxClassEntry classOnPointer(&dict_, nullptr, ZrNoSurrTuple);
  classOnPointer.SetMemberName("where");
  EXPECT_EQ(classOnPointer.BuildIndexMP(person_, person_, nullptr), -2999);

  AddTyped(person_, "age", kZrTypeLong);
  ZrIdxMemberEntry missing(&dict_, nullptr, ZrNoSurrTuple);
  missing.SetMemberName("none");
  EXPECT_EQ(missing.BuildIndexMP(person_, person_, nullptr), -2105);
  ZrIdxFulltextEntry fulltextMissing(&dict_, nullptr, ZrNoSurrTuple);
  fulltextMissing.SetMemberName("none");
  EXPECT_EQ(fulltextMissing.BuildIndexMP(person_, person_, nullptr), -2105);
  ZrIndexDesc empty;
  // A description without a definition is refused before anything else, and its state stays 0,
  // where a successful Prepare leaves 2.
  EXPECT_EQ(empty.Prepare(person_), -2086);
  EXPECT_EQ(empty.GetState(), 0);
  EXPECT_EQ(person_->GetNumIndexMPs(), 0u);
}

TEST_F(IndexDescTest, PrepareFindsTheDeclaringClassAndTheDefaultService) {
  auto* base = dict_.Add<ZrMetaPersClass>("Being", ZrClassId(199, 0));
  AddTyped(base, "age", kZrTypeLong);
  // The base class is linked by hand with both its name and its handle. age is declared in Being
  // only, so the index on Person depends on this link.
  auto* inherit = new ZrInherit;
  inherit->Assign(&dict_, nullptr);
  inherit->SetBaseName(base->GetName());
  inherit->SetBaseHandle(base->GetOwnHandle());
  person_->AppendInherit(inherit);

  // Declared by Being but prepared for Person: the declaring class is looked for among the base
  // classes too, and the path is attached to Person.
  ZrIndexDesc* inherited = AddIndex(person_, "byAge", NewEntry<ZrIdxMemberEntry>(&dict_, "age"), "Being");
  ASSERT_EQ(inherited->Prepare(person_), 0);
  EXPECT_EQ(inherited->GetState(), 2);
  EXPECT_STREQ(inherited->GetDesc()->GetServiceName().StrGet(), "MIM-Index-Service");
  ASSERT_FALSE(admin_->asked.empty());  // for the definition, then for the maximum key length
  for (const std::string& name : admin_->asked) EXPECT_EQ(name, "MIM-Index-Service");
  ASSERT_EQ(person_->GetNumIndexMPs(), 1u);
  ZrIdxEntry* entry = nullptr;
  // The entry was made without an index name or a service name. Prepare copies both from the
  // definition, after the default service has been filled in.
  ASSERT_EQ(inherited->GetDesc()->GetIdxEntry(entry), 0);
  EXPECT_STREQ(entry->GetIndexName().StrGet(), "byAge");
  EXPECT_STREQ(entry->GetServiceName().StrGet(), "MIM-Index-Service");

  ZrIndexDesc* foreign = AddIndex(person_, "elsewhere", NewEntry<ZrIdxMemberEntry>(&dict_, "age"), "Stranger");
  // Stranger is neither Person nor one of its bases. The service name is already filled in when
  // this fails, so the default is set before the declaring class is looked up.
  EXPECT_EQ(foreign->Prepare(person_), -2003);
  EXPECT_EQ(foreign->GetState(), 0);
  EXPECT_STREQ(foreign->GetDesc()->GetServiceName().StrGet(), "MIM-Index-Service");

  // Has to come after the check of the names asked for, because this index asks for "gone".
  admin_->answer = -5109;  // the service's error comes back as it is
  ZrIndexDesc* unloadable = AddIndex(person_, "byAge2", NewEntry<ZrIdxMemberEntry>(&dict_, "age"), nullptr, "gone");
  EXPECT_EQ(unloadable->Prepare(person_), -5109);
  EXPECT_EQ(person_->GetNumIndexMPs(), 1u);
}

TEST_F(IndexDescTest, DisabledIndexesAreTracedAndPreparedWithoutPath) {
  // Has to stand before the first Prepare, or a value read earlier in the process would decide
  // whether the trace lines appear.
  IN_OWN_PROCESS();  // "index" of section "debug" is read once per process
  TestConfig config;
  config.Set("debug", "index", "1");
  // Turns off every index on this service, whatever its name.
  config.Set("schemata\\people\\services\\verity", "disable", "1");
  // The section of the class under the index is more specific than the section of the index. Its 0
  // outweighs the 1 set below, so byCount is still prepared for Person.
  config.Set("schemata\\people\\indexes\\byCount\\classes\\Person", "disable", "0");
  config.Set("schemata\\people\\indexes\\byCount", "disable", "1");
  PublishedConfig published(&config);
  ConsoleCapture& console = ConsoleCapture::Install();
  AddTyped(person_, "age", kZrTypeLong);

  ZrIndexDesc* disabled = AddIndex(person_, "text", NewEntry<ZrIdxMemberEntry>(&dict_, "age"), nullptr, "verity");
  ZrIndexDesc* byCount = AddIndex(person_, "byCount", NewEntry<ZrIdxMemberEntry>(&dict_, "age"));
  ZrIndexDesc* failing = AddIndex(person_, "bad", NewEntry<ZrIdxMemberEntry>(&dict_, "nomember"));
  // Being disabled counts as success: the result is 0, but there is no path and the service has
  // not even been asked for. The list of names has to be checked here, as the next Prepare fills
  // it.
  EXPECT_EQ(disabled->Prepare(person_), 0);
  EXPECT_EQ(person_->GetNumIndexMPs(), 0u);
  EXPECT_TRUE(admin_->asked.empty());
  EXPECT_EQ(byCount->Prepare(person_), 0);  // the class's own section says 0
  EXPECT_EQ(person_->GetNumIndexMPs(), 1u);
  EXPECT_EQ(failing->Prepare(person_), -2105);
  // One line for each Prepare, in the order of the calls, with the outcome at its end: disabled,
  // prepared, or the error code. The failing index is traced as well as returned.
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "Index text of class Person on service verity is disabled",
                                 "Index byCount of class Person on service MIM-Index-Service is prepared",
                                 "Index bad of class Person on service MIM-Index-Service fails with -2105",
                             }));
}

TEST(SecRef, StoredImageOfAReference) {
  ZrTypeMgr types(5);
  ZrSecRef empty;
  EXPECT_EQ(empty.GetLength(), 0);
  ZrSecRef ref;
  ZrRef value(ZrObjId(0x01020304, 0x05060708, 0x090A), 3, ZrClassId(0x0B0C, 1));
  ASSERT_EQ(ref.Init(&types, value), 0);
  ASSERT_EQ(ref.GetLength(), 14);
  // Each number is stored with its low byte first: two of four bytes and one of two for the object
  // identity, then two bytes for the database 3 and two for the class number 0x0B0C, 14 in all.
  // The second part of the class identifier, 1, is not in the image.
  const unsigned char expected[14] = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0A, 0x09, 0x03, 0x00, 0x0C, 0x0B};
  // Both strings are built with an explicit length because the image contains a zero byte, at
  // which a comparison of C strings would end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ref.GetImage()), 14),
            std::string(reinterpret_cast<const char*>(expected), 14));

  ZrSecRef loaded;
  // The length has to be exactly 14: one byte less or more gives -1. The same object then accepts
  // the right length, so a refusal does not spoil it.
  EXPECT_EQ(loaded.Init(&types, expected, 13), -1);
  EXPECT_EQ(loaded.Init(&types, expected, 15), -1);
  ASSERT_EQ(loaded.Init(&types, expected, 14), 0);
  EXPECT_EQ(loaded.GetRef().id, value.id);
  EXPECT_EQ(loaded.GetRef().classId.number, 0x0B0C);
  ZrSecRef local;
  // A local reference names no database, so 0 is stored for it.
  ASSERT_EQ(local.Init(&types, ZrLocalRef(value.id, value.classId)), 0);
  EXPECT_EQ(local.GetRef().database, 0);
}
