// The compiled check of a condition on stored images against the general
// evaluator of the condition tree: every supported comparison, with edge
// constants and edge member values, answers exactly what the tree answers
// on the same image, and every image the tree cannot decide cleanly (a
// record of another object or class version, a cut record, a string image
// that is old, odd, null or of a code set) is left undecided. Forms the
// check does not cover are not compiled at all.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agedfixture.h"
#include "zrboolean.h"
#include "zrbuckl.h"
#include "zrimage.h"
#include "zrqimagecheck.h"
#include "zrqformat.h"
#include "zrqlocal.h"
#include "zrqtree.h"
#include "zrstring.h"

namespace {

// Members after age (0), serial (1) and the seal (2).
enum : unsigned short { kC = 3, kB, kS, kW, kI, kU, kDw, kName, kWeight, kF, kFlag };
const ZrClassId kId(kAged, 0);

// One object's stored values; `name` holds the string image's characters.
struct Row {
  int64_t c = 0, b = 0, s = 0, w = 0, i = 0, u = 0, dw = 0, age = 0;
  std::string name = "n370";
  double weight = 0.5;
  float f = 0.25f;
};

// Integer members with their type, width and range.
struct IntMember {
  unsigned short number;
  char type;
  uint32_t width;
  int64_t min, max;
  int64_t Row::*field;
};
const IntMember kInts[] = {
    {kC, kZrTypeChar, 1, -128, 127, &Row::c},
    {kB, kZrTypeByte, 1, 0, 255, &Row::b},
    {kS, kZrTypeShort, 2, -32768, 32767, &Row::s},
    {kW, kZrTypeWord, 2, 0, 65535, &Row::w},
    {kI, kZrTypeInt, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &Row::i},
    {kU, kZrTypeUnsigned, 4, 0, std::numeric_limits<uint32_t>::max(), &Row::u},
    {kDw, kZrTypeDWord, 4, 0, std::numeric_limits<uint32_t>::max(), &Row::dw},
    {0, kZrTypeLong, 4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &Row::age},
};

class CompiledImageCheck : public AgedDatabase {
 protected:
  void AddMembers() override {
    AddTypeMember(cls_, "c", kZrTypeChar);
    AddTypeMember(cls_, "b", kZrTypeByte);
    AddTypeMember(cls_, "s", kZrTypeShort);
    AddTypeMember(cls_, "w", kZrTypeWord);
    AddTypeMember(cls_, "i", kZrTypeInt);
    AddTypeMember(cls_, "u", kZrTypeUnsigned);
    AddTypeMember(cls_, "dw", kZrTypeDWord);
    AddTypeMember(cls_, "name", kZrTypeString);
    AddTypeMember(cls_, "weight", kZrTypeDouble);
    AddTypeMember(cls_, "f", kZrTypeFloat);
    AddTypeMember(cls_, "flag", kZrTypeBoolean);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ASSERT_EQ(Mgr()->GetBucket(kId, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
  }
  void SetUp() override {
    AgedDatabase::SetUp();
    if (HasFatalFailure()) return;
    host_ = std::make_unique<ZrQLocalBucketHost>(bucket_, Base(), resource_.get(), nullptr);
  }
  void TearDown() override {
    host_.reset();
    AgedDatabase::TearDown();
  }

  ZrMemberParam* Param(unsigned short number) {
    ZrMemberParam* param = nullptr;
    EXPECT_EQ(cls_->GetMemberParam(param, number, ZrSTART), 0);
    return param;
  }

  // A string image: L, code set, language, the characters, 00 FF.
  static std::vector<unsigned char> StringImage(const std::string& text, unsigned char codeSet = 0,
                                                unsigned char language = 0) {
    std::vector<unsigned char> out;
    const uint32_t l = static_cast<uint32_t>(text.size()) + 4;
    out.push_back(static_cast<unsigned char>(l));
    out.push_back(static_cast<unsigned char>(l >> 8));
    out.push_back(codeSet);
    out.push_back(language);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    out.push_back(0xFF);
    return out;
  }

  // The record of object `low` with the row's values: header, offset table,
  // fixed members at their positions, the name's image behind them (or
  // `nameImage` when given), then `tail` bytes of 0xEE.
  std::vector<unsigned char> Record(uint32_t low, const Row& row, const std::vector<unsigned char>* nameImage = nullptr,
                                    uint16_t version = 0xFFFF, uint32_t tail = 8) {
    const uint32_t table = 4u * (cls_->GetVariableCount() + 1u);
    uint32_t fixedEnd = table;
    ZrTypeMgr* types = Base()->GetTypeMgr();
    for (uint32_t m = 0; m < cls_->GetNumMemberParam(); ++m) {
      ZrMemberParam* param = Param(static_cast<unsigned short>(m));
      ZrTypeMember* member = param->GetMember()->Cast2ZrTypeMember();
      if (param->GetPosition() < table || types->IsFixed(member->GetTypeId()) == 0) continue;
      fixedEnd = std::max(fixedEnd, param->GetPosition() +
                                        types->DiskLenGet(member->GetTypeId(), nullptr, kZrFormatNative, 1,
                                                          kZrFormatInMemory));
    }
    std::vector<unsigned char> image(ZrRecordHeader::kSize + fixedEnd, 0);
    ZrRecordHeader header(ZrRef(ZrObjId(0, low, 0), 0, kId), ZrProperties{0});
    if (version != 0xFFFF) header.classVersion = version;
    header.Store(image.data());
    unsigned char* at = image.data() + ZrRecordHeader::kSize;
    auto put = [&](unsigned short number, int64_t value, uint32_t width) {
      const uint32_t position = Param(number)->GetPosition();
      for (uint32_t k = 0; k < width; ++k) at[position + k] = static_cast<unsigned char>(value >> (8 * k));
    };
    for (const IntMember& m : kInts) put(m.number, row.*m.field, m.width);
    int64_t weight = 0;
    std::memcpy(&weight, &row.weight, sizeof weight);
    put(kWeight, weight, 8);
    uint32_t f = 0;
    std::memcpy(&f, &row.f, sizeof f);
    put(kF, f, 4);
    const std::vector<unsigned char> name = nameImage != nullptr ? *nameImage : StringImage(row.name);
    const uint32_t nameAt = static_cast<uint32_t>(image.size() - ZrRecordHeader::kSize);
    image.insert(image.end(), name.begin(), name.end());
    image.insert(image.end(), tail, 0xEE);
    at = image.data() + ZrRecordHeader::kSize;
    const uint32_t slot = Param(kName)->GetPosition();
    EXPECT_LT(slot, table);
    put(kName, nameAt, 4);
    const uint32_t end = static_cast<uint32_t>(image.size() - ZrRecordHeader::kSize);
    for (uint32_t k = 0; k < 4; ++k) at[table - 4 + k] = static_cast<unsigned char>(end >> (8 * k));
    return image;
  }

  // The general evaluator on a record as the stored-image check takes it:
  // 1 or 0, or kUndecided for a record of another object or version or an
  // answer with an error or a warning.
  int General(ZrQTElem* condition, uint32_t low, const std::vector<unsigned char>& image) {
    if (image.size() < ZrRecordHeader::kSize) return ZrQImageCheck::kUndecided;
    ZrRecordHeader header;
    ZrRecordHeader::Load(&header, image.data(), kZrFormatNative, 1);
    if (header.low != low || header.high != 0 || header.classNumber != cls_->GetDatabaseClassId().number ||
        header.classVersion != cls_->GetClassId().version)
      return ZrQImageCheck::kUndecided;
    ZrQTBufCmpArgs args(image.data(), static_cast<uint32_t>(image.size()), ZrRef(ZrObjId(0, low, 0), 0, kId),
                        host_.get());
    int status = 0;
    const int answer = condition->Match(&args, &status);
    if (answer < 0 || status != 0) return ZrQImageCheck::kUndecided;
    return answer > 0 ? 1 : 0;
  }

  struct Tree {
    ZrQTree* root = nullptr;
    ~Tree() { delete root; }
    ZrQTElem* Elem() const { return root != nullptr ? root->cast2ZrQTElem() : nullptr; }
  };
  void Build(const std::function<void(ZrQuery&)>& build, Tree& tree) {
    ZrQuery query(ZrPrefixQuery, 0);
    build(query);
    unsigned short sorts = 0;
    ASSERT_EQ(BuildQTree(cls_, &query, 0, sorts, tree.root, nullptr), 0);
    ASSERT_NE(tree.Elem(), nullptr);
  }

  // Compiles the condition and runs both ways over every record: equal
  // answers wherever the check decides, undecided wherever the tree is;
  // the records of `decides` (indexes) must be decided by the check.
  void Compare(const std::string& label, const std::function<void(ZrQuery&)>& build,
               const std::vector<std::vector<unsigned char>>& records, size_t decides) {
    SCOPED_TRACE(label);
    Tree tree;
    ASSERT_NO_FATAL_FAILURE(Build(build, tree));
    ZrQImageCheck check;
    ASSERT_TRUE(check.Compile(tree.Elem(), cls_, ZrQImageCheck::ClassParam, cls_));
    const ZrRef ref(ZrObjId(0, kLow, 0), 0, kId);
    for (size_t r = 0; r < records.size(); ++r) {
      SCOPED_TRACE("record " + std::to_string(r));
      const int general = General(tree.Elem(), kLow, records[r]);
      const int compiled =
          check.Run(ref, records[r].data(), static_cast<uint32_t>(records[r].size()));
      if (compiled != ZrQImageCheck::kUndecided) {
        EXPECT_EQ(compiled, general);
      }
      if (r < decides) {
        EXPECT_NE(compiled, ZrQImageCheck::kUndecided);
        EXPECT_NE(general, ZrQImageCheck::kUndecided);
      }
      EXPECT_EQ(RootRun(check, ref, records[r]), compiled);
      // A decided record's header turned into one of another object (either
      // word of its number), class or class version leaves every way
      // undecided.
      for (const size_t at : {0, 3, 4, 5, 6, 7, 8, 9}) {
        if (compiled == ZrQImageCheck::kUndecided) break;
        SCOPED_TRACE("header byte " + std::to_string(at));
        std::vector<unsigned char> other = records[r];
        other[at] ^= 0x01;
        EXPECT_EQ(check.Run(ref, other.data(), static_cast<uint32_t>(other.size())), ZrQImageCheck::kUndecided);
        EXPECT_EQ(RootRun(check, ref, other), ZrQImageCheck::kUndecided);
      }
    }
  }
  // The answer of a lone comparison's root taken out of the program (a
  // long text left to the whole program, as a run over records leaves
  // it); Run's answer for any other program.
  static int RootRun(const ZrQImageCheck& check, const ZrRef& ref, const std::vector<unsigned char>& image) {
    const uint32_t length = static_cast<uint32_t>(image.size());
    const ZrQImageCheck::Root root = check.CopyRoot();
    if (check.RootKind() == ZrQImageCheck::kInteger) {
      const int answer = root.Run<ZrQImageCheck::kInteger>(ref, image.data(), length);
      // A member at a fixed place has a step of its own with the same answers.
      if (root.FixedInteger()) {
        const bool isSigned = root.step.isSigned;
        int fixed = 0;
        switch (root.step.width) {
          case 1: fixed = isSigned ? root.FixedInteger<1, true>(ref, image.data(), length)
                                   : root.FixedInteger<1, false>(ref, image.data(), length); break;
          case 2: fixed = isSigned ? root.FixedInteger<2, true>(ref, image.data(), length)
                                   : root.FixedInteger<2, false>(ref, image.data(), length); break;
          default: fixed = isSigned ? root.FixedInteger<4, true>(ref, image.data(), length)
                                    : root.FixedInteger<4, false>(ref, image.data(), length); break;
        }
        EXPECT_EQ(fixed, answer);
      }
      return answer;
    }
    if (check.RootKind() != ZrQImageCheck::kBytes) return check.Run(ref, image.data(), length);
    const int answer = root.Run<ZrQImageCheck::kBytes>(ref, image.data(), length);
    // A short constant's own step gives the same answers, kLongText included.
    if (root.ShortText()) {
      const int shortText = root.step.variable ? root.ShortText<true>(ref, image.data(), length)
                                               : root.ShortText<false>(ref, image.data(), length);
      EXPECT_EQ(shortText, answer);
    }
    return answer == ZrQImageCheck::kLongText ? check.Run(ref, image.data(), length) : answer;
  }

  static constexpr uint32_t kLow = 4711;
  ZrLocalBucket* bucket_ = nullptr;
  std::unique_ptr<ZrQLocalBucketHost> host_;
};

const unsigned short kOps[] = {1, 2, 3, 4, 5, 6};  // = < <= > >= !=

}  // namespace

// Every integer type with its edge constants and members at its edges.
TEST_F(CompiledImageCheck, IntegersAnswerAsTheTreeAtEveryEdge) {
  for (const IntMember& m : kInts) {
    const int64_t edges[] = {m.min, m.min + 1, -1, 0, 1, m.max - 1, m.max};
    std::vector<std::vector<unsigned char>> records;
    for (int64_t value : edges) {
      if (value < m.min || value > m.max) continue;
      Row row;
      row.*m.field = value;
      records.push_back(Record(kLow, row));
    }
    const size_t decides = records.size();
    // Cut records (the member outside or across the end), another object,
    // an older class version.
    const std::vector<unsigned char> whole = records.front();
    const uint32_t position = ZrRecordHeader::kSize + Param(m.number)->GetPosition();
    for (uint32_t cut : {0u, 5u, 12u, position, position + 1, position + m.width - 1, position + m.width})
      if (cut < whole.size()) records.emplace_back(whole.begin(), whole.begin() + cut);
    Row row;
    records.push_back(Record(kLow + 1, row));
    records.push_back(Record(kLow, row, nullptr, static_cast<uint16_t>(cls_->GetClassId().version + 1)));
    for (int64_t constant : edges) {
      if (constant < m.min || constant > m.max) continue;
      for (unsigned short op : kOps) {
        unsigned char value[8] = {};
        // The constant in memory as the member's type holds it.
        for (uint32_t k = 0; k < m.width; ++k) value[k] = static_cast<unsigned char>(constant >> (8 * k));
        Compare("member " + std::to_string(m.number) + " op " + std::to_string(op) + " " + std::to_string(constant),
                [&](ZrQuery& q) { q.PutMember(kId, m.number, m.type, 1, value, op, 1, 0); }, records, decides);
      }
    }
  }
}

// Floats and doubles with infinities, signed zeros, a denormal and NaNs on
// both sides (a NaN orders first, whichever side it is on).
TEST_F(CompiledImageCheck, FloatsAndDoublesAnswerAsTheTreeWithNaNsAndZeros) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-inf, -std::numeric_limits<double>::max(), -1.5, -0.0, 0.0,
                           std::numeric_limits<double>::denorm_min(), 0.25, 1.5, 1e300, inf, nan, -nan};
  std::vector<std::vector<unsigned char>> records;
  for (double v : values) {
    Row row;
    row.weight = v;
    row.f = static_cast<float>(v);
    records.push_back(Record(kLow, row));
  }
  const size_t decides = records.size();
  const std::vector<unsigned char> whole = records.front();
  for (unsigned short number : {kWeight, kF}) {
    const uint32_t position = ZrRecordHeader::kSize + Param(number)->GetPosition();
    records.emplace_back(whole.begin(), whole.begin() + position + 3);
  }
  for (double constant : values)
    for (unsigned short op : kOps) {
      const float single = static_cast<float>(constant);
      Compare("weight op " + std::to_string(op) + " " + std::to_string(constant),
              [&](ZrQuery& q) { q.PutMember(kId, kWeight, kZrTypeDouble, 1, &constant, op, 1, 0); }, records,
              decides);
      Compare("f op " + std::to_string(op) + " " + std::to_string(single),
              [&](ZrQuery& q) { q.PutMember(kId, kF, kZrTypeFloat, 1, &single, op, 1, 0); }, records, decides);
    }
}

// Strings without code set compared as bytes: plain, without wildcards and
// as patterns without wildcard characters, against member strings that
// are shorter, longer, empty or hold a 0x00; odd string images stay with
// the tree.
TEST_F(CompiledImageCheck, StringsAnswerAsTheTreeAndOddImagesStayUndecided) {
  const std::string names[] = {"n370", "n37", "n3700", "n370ab", "", std::string("n37\0x", 5),
                               std::string("n370\0", 5), "\xff", "N370", "n371", "n36~", "n370-lon", "n370-long-tail",
                               "n370-long-tail-x", "n370-long-tail\x80"};
  std::vector<std::vector<unsigned char>> records;
  // Each name inside the record and at its very end (where the image of
  // "n370ab" ends just eight bytes behind its text's start, one of
  // "n3700" one byte short of that).
  for (const std::string& name : names) {
    Row row;
    row.name = name;
    records.push_back(Record(kLow, row));
    records.push_back(Record(kLow, row, nullptr, 0xFFFF, 0));
  }
  const size_t decides = records.size();
  Row row;
  // Odd images of the name: L below 4, L past the record, an old image (its
  // last byte 0x00), a code set, a 16-bit code set, a null language.
  auto odd = [&](std::vector<unsigned char> image) { records.push_back(Record(kLow, row, &image)); };
  odd({0, 0});
  odd({1, 0, 0});
  odd({3, 0, 0, 0, 0});
  odd({200, 0, 0, 0, 'n', 0, 0xFF});
  odd({6, 0, 0, 0, 'n', '3', 0, 0});
  odd(StringImage("n370", 1));
  odd(StringImage("n370", 230));
  odd(StringImage("n370", 0, 254));
  // The name's place outside the record and inside the offset table.
  std::vector<unsigned char> outside = Record(kLow, row);
  const uint32_t slot = ZrRecordHeader::kSize + Param(kName)->GetPosition();
  outside[slot] = 0xF0;
  outside[slot + 1] = 0xFF;
  records.push_back(outside);
  std::vector<unsigned char> inTable = Record(kLow, row);
  std::memset(&inTable[slot], 0, 4);
  records.push_back(inTable);
  // Cut records (the name cut), another object, an older class version.
  const std::vector<unsigned char> whole = records[1];
  for (size_t cut : {size_t{0}, size_t{12}, size_t{slot + 2}, whole.size() - 7, whole.size() - 2, whole.size() - 1})
    records.emplace_back(whole.begin(), whole.begin() + cut);
  records.push_back(Record(kLow + 2, row));
  records.push_back(Record(kLow, row, nullptr, static_cast<uint16_t>(cls_->GetClassId().version + 3)));

  const ZrString constants[] = {ZrString("n370"), ZrString("n37"), ZrString(""), ZrString("n370x"),
                                ZrString("n3", 2), ZrString("n37\0", 4), ZrString("\xff"), ZrString("n370-lon"),
                                ZrString("n370-long-tail"), ZrString("n370-long-tai")};
  const unsigned short options[] = {0, ZR_CMP_NO_WILDCARDS, ZR_CMP_PLAIN, ZR_CMP_IGNORE_CASE | ZR_CMP_NO_WILDCARDS};
  for (size_t k = 0; k < sizeof constants / sizeof constants[0]; ++k)
    for (unsigned short option : options)
      for (unsigned short op : kOps) {
        const ZrString& constant = constants[k];
        Compare("name op " + std::to_string(op | option) + " constant " + std::to_string(k),
                [&](ZrQuery& q) { q.PutMember(kId, kName, kZrTypeString, 1, &constant, op | option, 1, 0); },
                records, decides);
      }
}

// And, or, xor, nxor and not over comparisons (sort members among them
// are true where no sort value is asked for), short-circuits included: a
// cut record whose second member lies outside is decided where the first
// comparison decides alone.
TEST_F(CompiledImageCheck, OperatorsJoinAsTheTreeJoins) {
  std::vector<std::vector<unsigned char>> records;
  for (int64_t age : {0, 17, 59, 60, 99})
    for (const char* name : {"n100", "n500", "n900"}) {
      Row row;
      row.age = age;
      row.name = name;
      records.push_back(Record(kLow, row));
    }
  const size_t decides = records.size();
  for (const std::vector<unsigned char>& whole : std::vector<std::vector<unsigned char>>(records)) {
    const uint32_t slot = ZrRecordHeader::kSize + Param(kName)->GetPosition();
    std::vector<unsigned char> cut(whole.begin(), whole.end() - 8 - 3);  // the name's end cut off
    records.push_back(cut);
    std::vector<unsigned char> gone = whole;
    gone[slot + 3] = 0x7F;  // the name far outside
    records.push_back(gone);
  }
  int32_t sixty = 60, seventeen = 17;
  ZrString n500("n500");
  const struct {
    const char* label;
    int op;
  } joins[] = {{"and", kZrQueryAnd}, {"or", kZrQueryOr}, {"xor", kZrQueryXor}, {"nxor", kZrQueryNxor}};
  for (const auto& join : joins) {
    for (bool negate : {false, true}) {
      Compare(std::string(join.label) + (negate ? " negated" : ""),
              [&](ZrQuery& q) {
                if (negate) q.SetBoolOp(kZrQueryNot);
                q.SetBoolOp(join.op);
                q.PutMember(kId, 0, kZrTypeLong, 1, &sixty, 2, 1, 0);
                q.PutMember(kId, kName, kZrTypeString, 1, &n500, 5, 1, 0);
              },
              records, decides);
    }
    Compare(std::string(join.label) + " nested with a sort member",
            [&](ZrQuery& q) {
              q.SetBoolOp(kZrQueryAnd);
              q.SetBoolOp(join.op);
              q.PutMember(kId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0);
              q.SetBoolOp(kZrQueryNot);
              q.PutMember(kId, kName, kZrTypeString, 1, &n500, 2, 1, 0);
              q.PutSortMember(kId, 1, kZrTypeLong, 1, ZrAscending, -1, -1, 0);
            },
            records, decides);
  }
}

// Forms the check does not cover keep the general evaluator: a boolean, a
// pattern with wildcard characters, a quantifier.
TEST_F(CompiledImageCheck, UncoveredFormsAreNotCompiled) {
  double zero = 0.0;
  ZrBoolean yes(1);
  ZrString pattern("n3*"), question("n?70"), plain("n3*");
  int32_t seventeen = 17;
  const struct {
    const char* label;
    std::function<void(ZrQuery&)> build;
    bool compiles;
  } cases[] = {
      {"boolean", [&](ZrQuery& q) { q.PutMember(kId, kFlag, kZrTypeBoolean, 1, &yes, 1, 1, 0); }, false},
      {"double", [&](ZrQuery& q) { q.PutMember(kId, kWeight, kZrTypeDouble, 1, &zero, 5, 1, 0); }, true},
      {"star pattern", [&](ZrQuery& q) { q.PutMember(kId, kName, kZrTypeString, 1, &pattern, 1, 1, 0); }, false},
      {"question pattern", [&](ZrQuery& q) { q.PutMember(kId, kName, kZrTypeString, 1, &question, 1, 1, 0); },
       false},
      {"star without wildcards",
       [&](ZrQuery& q) { q.PutMember(kId, kName, kZrTypeString, 1, &plain, 1 | ZR_CMP_NO_WILDCARDS, 1, 0); }, true},
      {"int and boolean",
       [&](ZrQuery& q) {
         q.SetBoolOp(kZrQueryAnd);
         q.PutMember(kId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 0);
         q.PutMember(kId, kFlag, kZrTypeBoolean, 1, &yes, 1, 1, 0);
       },
       false},
      {"quantified", [&](ZrQuery& q) { q.PutMember(kId, 0, kZrTypeLong, 1, &seventeen, 1, 1, 5); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Tree tree;
    ASSERT_NO_FATAL_FAILURE(Build(c.build, tree));
    ZrQImageCheck check;
    EXPECT_EQ(check.Compile(tree.Elem(), cls_, ZrQImageCheck::ClassParam, cls_), c.compiles);
    EXPECT_EQ(check.Ready(), c.compiles);
  }
}
