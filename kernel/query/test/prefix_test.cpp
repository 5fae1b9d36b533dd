// Tests of the conversion from infix into prefix order: the grammar and
// precedence as a table of streams, the bracket limit of the parser's
// stack, sub-queries converted with their own targets, refused streams
// (cycles, unknown ids) and the release of everything a conversion made.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "querytestutil.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrgenquery.h"
#include "zrprefix.h"
#include "zrqtree.h"
#include "zrquerycodes.h"

namespace {

const ZrClassId kClass(100, 0);

// Operands are members whose value names them: a = 1, b = 2, c = 3 ...
void Operand(ZrQuery& q, uint32_t name) { q.PutMember(kClass, 1, 6, 1, &name, 1, 1, 0); }

// A tiny writer of infix text: letters are operands, words operators.
void WriteInfix(ZrQuery& q, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word == "(") q.OpenBracket();
    else if (word == ")") q.CloseBracket();
    else if (word == "AND") q.SetBoolOp(1);
    else if (word == "OR") q.SetBoolOp(2);
    else if (word == "XOR") q.SetBoolOp(4);
    else if (word == "NOT") q.SetBoolOp(16);
    else if (word == "NAND") q.SetBoolOp(17);
    else if (word == "NOR") q.SetBoolOp(18);
    else if (word == "NXOR") q.SetBoolOp(20);
    else if (word == "TRUE") q.SetConstant(1);
    else if (word == "FALSE") q.SetConstant(0);
    else Operand(q, static_cast<uint32_t>(word[0] - 'a' + 1));
  }
}

// The prefix stream in the same words.
std::string ReadPrefix(ZrQuery& q) {
  std::string out;
  q.Rewind();
  for (int guard = 0; guard < 1000; ++guard) {
    ZrOpId op = ZrOpEnd;
    if (q.NextOperation(op) != 0) return out + "<error>";
    std::string word;
    if (op == ZrOpEnd) break;
    if (op == ZrOpMember) {
      ZrClassId id;
      unsigned short member, count, compare, mode;
      char type;
      uint32_t quant;
      void* value = nullptr;
      if (q.GetMember(id, member, type, count, &value, compare, quant, mode) != 0) return out + "<error>";
      word = std::string(1, static_cast<char>('a' - 1 + *static_cast<unsigned char*>(value)));
      delete[] static_cast<unsigned char*>(value);
    } else if (op == ZrOpBoolOp) {
      unsigned char byte = 0;
      q.GetBoolOp(byte);
      switch (byte) {
        case 1: word = "AND"; break;
        case 2: word = "OR"; break;
        case 4: word = "XOR"; break;
        case 16: word = "NOT"; break;
        case 17: word = "NAND"; break;
        case 18: word = "NOR"; break;
        case 20: word = "NXOR"; break;
        default: word = "?"; break;
      }
    } else if (op == ZrOpConstant) {
      unsigned short value = 0;
      q.GetConstant(value);
      word = value != 0 ? "TRUE" : "FALSE";
    } else if (op == ZrOpSubQuery) {
      ZrClassId a, b;
      unsigned short member, mode;
      ZrQuery* sub = nullptr;
      uint32_t quant;
      if (q.GetSubQuery(a, b, member, sub, quant, mode) != 0) return out + "<error>";
      word = sub == nullptr ? "SUB[]" : "SUB[" + ReadPrefix(*sub) + "]";
    } else {
      word = "#" + std::to_string(op);
    }
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// Converts the infix text; the prefix text or the error code.
std::string Convert(const std::function<void(ZrQuery&)>& write) {
  ZrQuery source(ZrInfixQuery, 0);
  write(source);
  auto* target = new ZrGenericQuery(static_cast<ZrMetaClass*>(nullptr), ZrPrefixQuery, 0);
  int result = source.Convert2Prefix(target);
  std::string text = result != 0 ? std::to_string(result) : ReadPrefix(*target);
  EXPECT_EQ(QueryConversionDepth(), 0);
  ReleaseQueryConversion();
  source.FreeSubQueries();
  return text;
}

std::string Convert(const std::string& infix) {
  return Convert([&](ZrQuery& q) { WriteInfix(q, infix); });
}

}  // namespace

TEST(PrefixConversion, GrammarAndPrecedence) {
  struct Case {
    const char* infix;
    const char* prefix;
  };
  const Case cases[] = {
      {"a", "a"},
      {"a b", "AND a b"},
      {"a OR b AND c", "OR a AND b c"},
      {"a AND b OR c", "OR AND a b c"},
      {"( a OR b ) AND c", "AND OR a b c"},
      {"a OR b XOR c", "XOR OR a b c"},
      {"a NAND b NOR c", "NOR NAND a b c"},
      {"a NXOR b AND c", "NXOR a AND b c"},
      {"a OR b OR c", "OR OR a b c"},
      {"a AND b AND c", "AND AND a b c"},
      {"NOT a AND b", "AND NOT a b"},
      {"NOT ( a AND b )", "NOT AND a b"},
      {"NOT NOT a", "NOT NOT a"},
      {"NOT TRUE", "NOT TRUE"},
      {"( ( a ) )", "a"},
      {"a AND NOT b", "AND a NOT b"},
      {"", "TRUE"},
      // Errors: unbalanced brackets, an operator where an operand is due.
      {"( a", "-2104"},
      {"a OR", "-2104"},
      {"OR a", "-2104"},
      {"a AND OR b", "-2104"},
      {"NOT NOT ( a )", "-2104"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.infix), c.prefix) << c.infix;
  // A close bracket the writer refuses still leaves a stream that parses.
  EXPECT_EQ(Convert([](ZrQuery& q) {
              WriteInfix(q, "a");
              q.CloseBracket();
            }),
            "a");
}

TEST(PrefixConversion, BracketLimitOfTheParserStack) {
  auto nested = [](int depth) {
    return [depth](ZrQuery& q) {
      for (int i = 0; i < depth; ++i) q.OpenBracket();
      Operand(q, 1);
      for (int i = 0; i < depth; ++i) q.CloseBracket();
    };
  };
  EXPECT_EQ(Convert(nested(147)), "a");
  EXPECT_EQ(Convert(nested(148)), "-2104");
}

TEST(PrefixConversion, RefusedTokens) {
  // An id the stream never holds, an unknown operator byte: no silent end.
  EXPECT_EQ(Convert([](ZrQuery& q) {
              Operand(q, 1);
              PutRaw(q, ByteWriter().U32(12).bytes);
            }),
            "-2104");
  EXPECT_EQ(Convert([](ZrQuery& q) {
              Operand(q, 1);
              PutRaw(q, ByteWriter().U32(1).bytes);
            }),
            "-2104");
  EXPECT_EQ(Convert([](ZrQuery& q) {
              Operand(q, 1);
              PutRaw(q, ByteWriter().U32(6).U8(3).bytes);
              Operand(q, 2);
            }),
            "-2104");
  EXPECT_EQ(Convert([](ZrQuery& q) {
              Operand(q, 1);
              PutRaw(q, ByteWriter().U32(0).bytes);
              Operand(q, 2);
            }),
            "-2104");
  // A member record cut short.
  EXPECT_EQ(Convert([](ZrQuery& q) { PutRaw(q, ByteWriter().U32(2).U32(20).bytes); }), "-2104");
  // Converting a prefix query is refused.
  ZrQuery prefix(ZrPrefixQuery, 0);
  ZrQuery target(ZrPrefixQuery, 0);
  EXPECT_EQ(prefix.Convert2Prefix(&target), ERR_ZR_ILLEGAL_CALL);
}

TEST(PrefixConversion, SubQueries) {
  // a AND sub( b OR c ) converts with the sub-query converted on its own.
  EXPECT_EQ(Convert([](ZrQuery& q) {
              Operand(q, 1);
              auto* sub = new ZrQuery(ZrInfixQuery, 0);
              WriteInfix(*sub, "b OR c");
              q.PutSubQuery(kClass, 2, sub, 0, 0, nullptr);
            }),
            "AND a SUB[OR b c]");
  // A record that names no sub-query converts to a sub-query without target.
  EXPECT_EQ(Convert([](ZrQuery& q) { q.PutSubQuery(kClass, 2, nullptr, 0, 0, nullptr); }), "SUB[]");
  // NOT over a sub-query, and a sub-query inside brackets.
  EXPECT_EQ(Convert([](ZrQuery& q) {
              q.SetBoolOp(16);
              auto* sub = new ZrQuery(ZrInfixQuery, 0);
              WriteInfix(*sub, "a");
              q.PutSubQuery(kClass, 2, sub, 0, 0, nullptr);
            }),
            "NOT SUB[a]");
  // A sub-query whose stream does not parse fails the whole conversion.
  EXPECT_EQ(Convert([](ZrQuery& q) {
              auto* sub = new ZrQuery(ZrInfixQuery, 0);
              WriteInfix(*sub, "a OR");
              q.PutSubQuery(kClass, 2, sub, 0, 0, nullptr);
            }),
            "-2104");
}

TEST(PrefixConversion, CyclicSubQueryIsRefused) {
  // A sub-query record naming the main query itself.
  ZrQuery source(ZrInfixQuery, 0);
  Operand(source, 1);
  ByteWriter w;
  w.U32(5).U32(24).U16(100).U16(0).U16(100).U16(0).U16(2).U32(source.GetId()).U32(0).U16(0);
  PutRaw(source, w.bytes);
  auto* target = new ZrQuery(ZrPrefixQuery, 0);
  EXPECT_EQ(source.Convert2Prefix(target), ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(QueryConversionDepth(), 0);
  ReleaseQueryConversion();
  // A sub-query whose own stream names that sub-query again.
  ZrQuery main(ZrInfixQuery, 0);
  auto* one = new ZrQuery(ZrInfixQuery, 0);
  main.PutSubQuery(kClass, 2, one, 0, 0, nullptr);
  ByteWriter back;
  back.U32(5).U32(24).U16(100).U16(0).U16(100).U16(0).U16(2).U32(one->GetId()).U32(0).U16(0);
  PutRaw(*one, back.bytes);
  target = new ZrQuery(ZrPrefixQuery, 0);
  EXPECT_EQ(main.Convert2Prefix(target), ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(QueryConversionDepth(), 0);
  ReleaseQueryConversion();
  main.FreeSubQueries();
}

TEST(PrefixConversion, ConvertToQTreeReleasesTheConversion) {
  ZrQuery source(ZrInfixQuery, 0);
  WriteInfix(source, "a OR b");
  auto* sub = new ZrQuery(ZrInfixQuery, 0);
  WriteInfix(*sub, "c");
  source.PutSubQuery(kClass, 2, sub, 0, 0, nullptr);
  unsigned short flags = 9;
  ZrQTree* tree = nullptr;
  int result = source.ConvertToQTree(nullptr, nullptr, flags, tree);
  EXPECT_EQ(QueryConversionDepth(), 0);
  EXPECT_EQ(QueryConversionListSize(), 0);
  ASSERT_EQ(result, 0);
  ASSERT_NE(tree, nullptr);
  // a OR b AND sub: the inserted AND binds first.
  ZrQTElem* root = tree->cast2ZrQTElem();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind, kZrKindOr);
  EXPECT_EQ(flags, 0);
  delete tree;
  source.FreeSubQueries();

  // A syntax error comes back as it is; the conversion is released too.
  ZrQuery broken(ZrInfixQuery, 0);
  WriteInfix(broken, "( a");
  EXPECT_EQ(broken.ConvertToQTree(nullptr, nullptr, flags, tree), ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(QueryConversionListSize(), 0);

  // Sort members count in the tree flags.
  ZrQuery sorted(ZrInfixQuery, 0);
  Operand(sorted, 1);
  sorted.PutSortMember(kClass, 3, 6, 1, ZrAscending, -1, -1, 0);
  sorted.PutSortMember(kClass, 4, 6, 1, ZrDescending, -1, -1, 0);
  ASSERT_EQ(sorted.ConvertToQTree(nullptr, nullptr, flags, tree), 0);
  EXPECT_EQ(flags, 2);
  delete tree;
}

namespace {

// A base whose dictionary is a master dictionary.
class MasterBase : public ZrBase {
 public:
  ZrClassDict* GetDictionary() override { return &master; }
  ZrMasterDict master;
};

}  // namespace

TEST(PrefixConversion, MasterDictionaryQueriesNeedTheirBase) {
  MasterBase base;
  MasterBase other;
  ASSERT_NE(base.GetDictionary()->IsMasterDict(), 0);
  struct Case {
    const char* name;
    ZrBase* bound;
    int result;
  };
  const Case cases[] = {
      {"no base", nullptr, ERR_ZR_QUERY_NO_BASE},
      {"another base", &other, ERR_ZR_QUERY_OTHER_BASE},
      {"the base", &base, 0},
  };
  for (const Case& c : cases) {
    for (ZrQueryType type : {ZrInfixQuery, ZrPrefixQuery}) {
      ZrQuery query(c.bound, type, 0);
      query.SetConstant(1);
      unsigned short flags = 0;
      ZrQTree* tree = nullptr;
      EXPECT_EQ(query.ConvertToQTree(&base, nullptr, flags, tree), c.result) << c.name;
      EXPECT_EQ(tree != nullptr, c.result == 0) << c.name;
      delete tree;
    }
  }
  // Without a master dictionary nothing is checked.
  ZrQuery unbound(ZrPrefixQuery, 0);
  unsigned short flags = 0;
  ZrQTree* tree = nullptr;
  EXPECT_EQ(unbound.ConvertToQTree(nullptr, nullptr, flags, tree), 0);
  delete tree;
}
