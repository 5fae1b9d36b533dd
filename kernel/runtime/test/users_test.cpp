// Users, groups and rights in memory: the stored password form and its
// checks, Match of the two right classes, the range queries of attribute
// rights, the access test and the lock-mode translation (membership and
// the collection of rights through groups run on a database,
// userstore_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zradmin.h"
#include "zrpwhash.h"
#include "zrquery.h"
#include "zrqformat.h"
#include "zrrights.h"
#include "zrtypemgr.h"
#include "zruser.h"
#include "zruserquery.h"

namespace {

std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

std::string Crypt(const char* password) {
  ZrString text(password);
  return Text(ZrAdmin::Crypt(text));
}

struct Individual {
  explicit Individual(const char* name, const char* password = "pw") {
    ZrString login(name), pw(password), real("");
    user = new ZrIndividual(login, 0, pw, real);
  }
  ~Individual() { delete user; }
  ZrIndividual* user;
};

struct Group {
  explicit Group(const char* name, short id = 0) {
    ZrString login(name), real("");
    group = new ZrGroup(login, id, real);
  }
  ~Group() { delete group; }
  ZrGroup* group;
};

TEST(UserIndividual, StoredPasswordHidesTheLoginForm) {
  Individual a("anna"), b("bert");
  const std::string stored = Text(a.user->GetStoredPassword());
  EXPECT_EQ(stored.rfind("!pbkdf2-sha256$", 0), 0u) << stored;
  EXPECT_EQ(stored.find(Crypt("pw")), std::string::npos);
  EXPECT_NE(stored, Text(b.user->GetStoredPassword()));
  ZrString pw("pw"), px("px");
  EXPECT_NE(a.user->IsPassword(pw), 0);
  EXPECT_EQ(a.user->IsPassword(px), 0);
  // A server checks the value the client's transform sent.
  EXPECT_NE(a.user->IsTransformedPassword(ZrString(Crypt("pw").c_str())), 0);
  EXPECT_EQ(a.user->IsTransformedPassword(ZrString(Crypt("px").c_str())), 0);
}

TEST(UserIndividual, OlderStoredFormStillChecks) {
  Individual a("anna");
  a.user->SetStoredPassword(ZrString(Crypt("old").c_str()));
  ZrString old("old"), wrong("olx");
  EXPECT_NE(a.user->IsPassword(old), 0);
  EXPECT_EQ(a.user->IsPassword(wrong), 0);
  EXPECT_NE(a.user->IsTransformedPassword(ZrString(Crypt("old").c_str())), 0);
  EXPECT_EQ(ZrPasswordStore::IsOldForm(Text(a.user->GetStoredPassword())), 1);
}

TEST(UserIndividual, SetPasswordRules) {
  const std::string long81(81, 'x'), long80(80, 'y');
  Individual a("anna");
  const std::string before = Text(a.user->GetStoredPassword());
  ZrString pw("pw"), wrong("nope"), fresh("fresh"), tooLong(long81.c_str()), longest(long80.c_str());
  EXPECT_EQ(a.user->SetPassword(wrong, fresh), ERR_ZR_WRONG_PASSWORD);
  EXPECT_EQ(a.user->SetPassword(pw, tooLong), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(Text(a.user->GetStoredPassword()), before);  // nothing changed
  EXPECT_EQ(a.user->SetPassword(pw, longest), 0);
  EXPECT_NE(a.user->IsPassword(longest), 0);
  EXPECT_EQ(a.user->IsPassword(pw), 0);
  // A password over 80 characters is never taken, and never matches.
  Individual none("carl", long81.c_str());
  EXPECT_TRUE(none.user->GetStoredPassword().IsEmpty());
  EXPECT_EQ(none.user->IsPassword(tooLong), 0);
  // Without a password any old one is accepted.
  EXPECT_EQ(none.user->SetPassword(wrong, fresh), 0);
  EXPECT_NE(none.user->IsPassword(fresh), 0);
}

TEST(UserRight, MatchOfBothKinds) {
  Group owner("owner");
  ZrClassId cls(500, 2), scope(400, 1);
  int32_t from = 1, to = 9;  // type 2 is 32 bits wide
  ZrClassRight classRight(owner.group, cls, 1, 0, 0);
  ZrAttributeRight attr(owner.group, cls, scope, 3, kZrTypeLong, &from, &to, 0, 1, 0, 0);
  EXPECT_EQ(owner.group->GetLinkCount(), 3u);  // a link per right
  struct {
    ZrClassId desc, scope;
    unsigned short pos;
    char type;
    int classMatch, attrMatch;
  } cases[] = {
      {{500, 2}, {400, 1}, 3, kZrTypeLong, 1, 1},
      {{500, 7}, {400, 1}, 3, kZrTypeLong, 1, 1},  // the class version does not count
      {{501, 2}, {400, 1}, 3, kZrTypeLong, 0, 0},
      {{500, 2}, {400, 2}, 3, kZrTypeLong, 1, 0},  // the scope's version counts
      {{500, 2}, {400, 1}, 4, kZrTypeLong, 1, 0},
      {{500, 2}, {400, 1}, 3, kZrTypeShort, 1, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(classRight.Match(c.desc), c.classMatch);
    EXPECT_EQ(attr.Match(c.desc, c.scope, c.pos, c.type), c.attrMatch);
    EXPECT_EQ(classRight.Match(c.desc, c.scope, c.pos, c.type), 0);
    EXPECT_EQ(attr.Match(c.desc), 0);
  }
  // The bounds come back as values of the member's type.
  auto* back = static_cast<int32_t*>(attr.GetTo());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, 9);
  attr.FreeBound(back);
}

// The collected item of a class, or null.
ZrClientClassRight* ItemOf(ZrLinkedList& list, ZrClassId cls) { return ZrClientClassRight::Find(&list, cls); }


TEST(AccessTest, KindsAgainstFlags) {
  const struct {
    uint16_t flags, kind;
    int expected;
  } cases[] = {
      {0x5, 2, -2310}, {0x5, 4, 0}, {0x5, 1, 0}, {0x5, 0, 0}, {0x2, 0, -2310}, {0x7, 7, 0},
      {0x6, 4, -2310}, {0x3, 1, -2310}, {0x0, 0, -2310}, {0x1, 6, -2310},
  };
  for (const auto& c : cases) EXPECT_EQ(ZrRights(c.flags).CheckAccess(c.kind), c.expected) << c.flags << "/" << c.kind;
  ZrRights rights(1, 0, 0);
  rights.AllowUpdate();
  rights.Add(ZrRights(0x8004));  // only the three low bits join
  EXPECT_EQ(rights.Word(), 0x7);
  EXPECT_NE(rights.HasAll(), 0);
}

TEST(AccessTest, LockModesToAccessKinds) {
  const struct {
    uint16_t mode, kind;
  } cases[] = {{1142, 4}, {2100, 4}, {4116, 2}, {4124, 2}, {8196, 1}, {8204, 1},
               {0x4000, 1}, {0x8000, 1}, {1015, 0}, {0, 0}, {4117, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZrLockModeKind(c.mode), c.kind) << c.mode;
    EXPECT_EQ(ZrLockModeStrength(0xABCD0000u | c.mode), 0xABCD0000u | c.kind) << c.mode;
  }
}

// The object-level test: no entry gives -2051; an item's own flags decide
// where no attribute item widens them.
TEST(AttributeRights, ObjectTestOfAnItemWithoutAttributeItems) {
  Individual a("anna");
  ZrClassId cls(500, 0);
  ZrClassRight readOnly(a.user, cls, 1, 0, 0);
  ZrLinkedList list;
  ASSERT_EQ(readOnly.AddToList(&list), 0);
  ZrClientClassRight* item = ItemOf(list, cls);
  ASSERT_NE(item, nullptr);
  ZrRef ref;
  EXPECT_EQ(ZrClientClassRight::TestObject(nullptr, ZR_KIND_READ, nullptr, &ref), ERR_ZR_NO_CLIENT_ENTRY);
  EXPECT_EQ(ZrClientClassRight::TestObject(item, ZR_KIND_READ, nullptr, &ref), 0);
  EXPECT_EQ(ZrClientClassRight::TestObject(item, 0, nullptr, &ref), 0);
  EXPECT_EQ(ZrClientClassRight::TestObject(item, ZR_KIND_UPDATE, nullptr, &ref), ERR_ZR_NO_RIGHT);
  EXPECT_EQ(ZrClientClassRight::TestObject(item, ZR_KIND_DELETE, nullptr, &ref), ERR_ZR_NO_RIGHT);
}

}  // namespace

// Each setter of the user query classes writes one member operation: the
// class and member number of the stored member, its basic type, one value
// and the operator; the sort setters write the member as a sort member.
TEST(UserQueries, SettersWriteTheStoredMembers) {
  ZrUserQuery users;
  ZrIndividualQuery individuals;
  ZrString anna("anna"), real("Anna"), stored("!pbkdf2-sha256$1$x$y");
  ASSERT_EQ(users.SetuserId(5, 5), 0);
  ASSERT_EQ(users.SetloginName(anna, 1), 0);
  ASSERT_EQ(users.SetrealName(real, 3), 0);
  ASSERT_EQ(users.SortByloginName(ZrDescending), 0);
  ASSERT_EQ(individuals.Setpassword(stored, 1), 0);
  ASSERT_EQ(individuals.SortBypassword(ZrAscending), 0);
  auto read = [](ZrQuery& query) {
    std::string text;
    query.Rewind();
    ZrOpId op = ZrOpEnd;
    while (query.NextOperation(op) == 0 && op != ZrOpEnd) {
      ZrClassId cls;
      unsigned short member = 0, count = 0, compare = 0, mode = 0, options = 0;
      char type = 0;
      if (op == ZrOpMember) {
        void* value = nullptr;
        uint32_t quant = 0;
        if (query.GetMember(cls, member, type, count, &value, compare, quant, mode) != 0) return text + "?";
        text += "m" + std::to_string(cls.number) + "." + std::to_string(member) + ":" + std::to_string(type) +
                " op" + std::to_string(compare) + " ";
        delete[] static_cast<unsigned char*>(value);
      } else if (op == ZrOpSortMember) {
        ZrSortOp order = ZrAscending;
        short used = 0, longest = 0;
        if (query.GetSortMember(cls, member, type, count, order, used, longest, options) != 0) return text + "?";
        text += "s" + std::to_string(cls.number) + "." + std::to_string(member) + (order == ZrDescending ? "-" : "+") +
                " ";
      } else if (op == ZrOpBoolOp) {
        unsigned char bool_op = 0;
        if (query.GetBoolOp(bool_op) != 0) return text + "?";
        text += "bool" + std::to_string(bool_op) + " ";
      } else {
        return text + "op" + std::to_string(op);
      }
    }
    return text;
  };
  // An infix query joins operands with AND (operator 1), as the query
  // stream writes it.
  EXPECT_EQ(read(users), "m79.0:1 op5 bool1 m79.1:11 op1 bool1 m79.2:11 op3 bool1 s79.1- ");
  EXPECT_EQ(read(individuals), "m75.0:11 op1 bool1 s75.0+ ");
  ZrGroupQuery groups;
  EXPECT_EQ(groups.Setmembers(0, 0, static_cast<const ZrUserQuery*>(nullptr)), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(groups.Setmembers(0, 0, static_cast<const ZrUserOnDemand*>(nullptr)), ERR_ZR_INVALID_PARAMETER);
  // A typed reference to a member: an object-id condition on members, the
  // first two arguments passed on as its trailing ones.
  const ZrUserOnDemand member(ZrRef(ZrObjId(0, 7, 0), 0, ZrClassId(ZR_CLASS_INDIVIDUAL, 0)), nullptr);
  ASSERT_EQ(groups.Setmembers(2, 1, &member), 0);
  groups.Rewind();
  ZrOpId op = ZrOpEnd;
  ASSERT_EQ(groups.NextOperation(op), 0);
  ASSERT_EQ(op, ZrOpMember);
  ZrClassId cls;
  unsigned short number = 0, count = 0, compare = 0, mode = 0;
  char type = 0;
  void* value = nullptr;
  uint32_t quant = 0;
  ASSERT_EQ(groups.GetMember(cls, number, type, count, &value, compare, quant, mode), 0);
  delete[] static_cast<unsigned char*>(value);
  EXPECT_EQ(std::to_string(cls.number) + "." + std::to_string(number) + ":" + std::to_string(type) + " op" +
                std::to_string(compare) + " quant " + std::to_string(quant) + " mode " + std::to_string(mode),
            "73.0:17 op1 quant 2 mode 1");
}
