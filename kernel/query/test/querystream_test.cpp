// Tests of the query operation stream: the record images byte by byte, the
// inserted AND and the sort-member rule of infix writing, brackets,
// constants, Add, the readers' states, bounded reads of malformed peer
// records, the sub-query chain and the rules for older peers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "querytestutil.h"
#include "zrparset.h"
#include "zrquery.h"
#include "zrquerycodes.h"
#include "zrtypemgr.h"

// Flattens a stream into one list of numbers so that a test can compare it whole. Operation ids go
// in as they are, an operator's byte as 1000 plus the byte, a constant as 2000 plus its value: an
// AND gives 6, 1001, and a constant true gives 9, 2001. A complete read ends with 0, the end
// operation. Rewind does not clear a pending read state, so the query must have no operation whose
// values are still unread when it is passed in.
std::vector<int> ReadOps(ZrQuery& query) {
  std::vector<int> ops;
  query.Rewind();
  // The bound ends the loop even if a reader stops advancing and the stream never reports its end.
  for (int guard = 0; guard < 10000; ++guard) {
    ZrOpId op = ZrOpEnd;
    int result = query.NextOperation(op);
    if (result != 0) {
      // A failure becomes the last element of the list, so an expected list that ends in 0 also
      // proves that no reader failed on the way.
      ops.push_back(result);
      return ops;
    }
    ops.push_back(op);
    ZrClassId id, other;
    unsigned short member = 0, count = 0, compare = 0, quantMode = 0, options = 0, constant = 0;
    char type = 0;
    uint32_t quantCount = 0;
    short used = 0, max = 0;
    ZrSortOp order = ZrAscending;
    unsigned char byte = 0;
    void* value = nullptr;
    ZrQuery* sub = nullptr;
    ZrString text;
    ZrParameterSet* params = nullptr;
    // The values of an operation must be taken before the next NextOperation, which is refused
    // while they are due. Brackets carry no values and need no reader, so they fall to the
    // default.
    switch (op) {
      case ZrOpEnd: return ops;
      case ZrOpMember:
        result = query.GetMember(id, member, type, count, &value, compare, quantCount, quantMode);
        // GetMember hands over a byte array that the caller frees; value was null before the call,
        // so the delete is harmless when there is no value.
        delete[] static_cast<unsigned char*>(value);
        break;
      case ZrOpArgument:
        result = query.GetArgument(id, member, text, params);
        delete params;
        break;
      case ZrOpSortMember: result = query.GetSortMember(id, member, type, count, order, used, max, options); break;
      // The sub-query pointer is not freed here, because it points to a query of the chain and is
      // not a new object.
      case ZrOpSubQuery: result = query.GetSubQuery(id, other, member, sub, quantCount, quantMode); break;
      case ZrOpBoolOp:
        result = query.GetBoolOp(byte);
        ops.push_back(1000 + byte);
        break;
      case ZrOpConstant:
        result = query.GetConstant(constant);
        ops.push_back(2000 + constant);
        break;
      default: break;
    }
    if (result != 0) {
      ops.push_back(result);
      return ops;
    }
  }
  return ops;
}

namespace {

const ZrClassId kClass(100, 2);

// Id 2, the 21 counted bytes, the value length and a 4-byte value.
Bytes MemberBytes(uint32_t value) {
  ByteWriter w;
  // The counted length includes its own four bytes but neither the value length nor the value: 4
  // length + 4 class + 2 member + 1 type + 2 count + 2 compare + 4 quantifier count + 2 quantifier
  // mode = 21. A record therefore takes 4 + 23 bytes plus its value. The fields repeat the
  // arguments of PutInt, so the two must change together.
  w.U32(2).U32(21).U16(100).U16(2).U16(3).U8(6).U16(1).U16(3).U32(0xFFFFFFFF).U16(0).U16(4).U32(value);
  return w.bytes;
}

// Writes one 4-byte value with fixed class, member and comparison, so that the tests can tell the
// records apart by the value alone.
int PutInt(ZrQuery& query, uint32_t value) {
  return query.PutMember(kClass, 3, 6, 1, &value, 3, 0xFFFFFFFF, 0);
}

}  // namespace

TEST(QueryStream, MemberRecordGoldenBytes) {
  ZrQuery query(ZrInfixQuery, 0);
  ASSERT_EQ(PutInt(query, 0x01020304), 0);
  EXPECT_EQ(StreamBytes(query), MemberBytes(0x01020304));

  // Without a value: count 0 or no value pointer writes V 0 and nothing after.
  ZrQuery bare(ZrPrefixQuery, 0);
  uint32_t v = 7;
  ASSERT_EQ(bare.PutMember(kClass, 3, 6, 0, &v, 7, 5, 1), 0);
  // The count is written as given even without a value: this record keeps count 2 next to value
  // length 0, while the one before has count 0 although a pointer was passed.
  ASSERT_EQ(bare.PutMember(kClass, 3, 6, 2, nullptr, 7, 5, 1), 0);
  ByteWriter w;
  w.U32(2).U32(21).U16(100).U16(2).U16(3).U8(6).U16(0).U16(7).U32(5).U16(1).U16(0);
  w.U32(2).U32(21).U16(100).U16(2).U16(3).U8(6).U16(2).U16(7).U32(5).U16(1).U16(0);
  EXPECT_EQ(StreamBytes(bare), w.bytes);
  ZrOpId op;
  ZrClassId id;
  unsigned short member, count, compare, mode;
  char type;
  uint32_t quant;
  // Starting from a pointer that is not null shows that GetMember itself sets it to null for a
  // record without a value.
  void* value = reinterpret_cast<void*>(1);
  ASSERT_EQ(bare.NextOperation(op), 0);
  ASSERT_EQ(bare.GetMember(id, member, type, count, &value, compare, quant, mode), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(compare, 7);
  EXPECT_EQ(quant, 5u);
}

TEST(QueryStream, ValueBeyondTheValueLengthIsRefused) {
  // The value length has 16 bits: 16384 words take 65536 bytes.
  ZrQuery query(ZrInfixQuery, 0);
  std::vector<uint32_t> words(16384, 1);
  // 16384 * 4 = 65536 is one more than 16 bits can hold and would be stored as length 0. The call
  // has to fail before it writes anything, hence the check for an empty stream.
  EXPECT_EQ(query.PutMember(kClass, 3, 6, 16384, words.data(), 1, 1, 0), ERR_ZR_INVALID_PARAMETER);
  EXPECT_TRUE(query.IsEmpty());
  // One word fewer gives 16383 * 4 = 65532 bytes, the largest length of whole words that still
  // fits.
  ASSERT_EQ(query.PutMember(kClass, 3, 6, 16383, words.data(), 1, 1, 0), 0);
  const Bytes bytes = StreamBytes(query);
  EXPECT_EQ(bytes.size(), 4u + 23u + 65532u);
  // The value length follows the 4-byte id and the 21 counted bytes, low byte first.
  EXPECT_EQ(bytes[4 + 21] | bytes[4 + 22] << 8, 65532);
}

TEST(QueryStream, MemberRoundTrip) {
  ZrQuery query(ZrPrefixQuery, 0);
  uint32_t values[3] = {10, 20, 30};
  ASSERT_EQ(query.PutMember(ZrClassId(101, 1), 9, 6, 3, values, 0x8015, 2, 4), 0);
  ZrOpId op;
  ASSERT_EQ(query.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpMember);
  ZrClassId id;
  unsigned short member, count, compare, mode;
  char type;
  uint32_t quant;
  void* value = nullptr;
  ASSERT_EQ(query.GetMember(id, member, type, count, &value, compare, quant, mode), 0);
  EXPECT_EQ(id.number, 101);
  EXPECT_EQ(id.version, 1);
  EXPECT_EQ(member, 9);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(compare, 0x8015);
  EXPECT_EQ(quant, 2u);
  EXPECT_EQ(mode, 4);
  ASSERT_NE(value, nullptr);
  // The length in bytes is not among GetMember's results and is asked for separately: three 4-byte
  // values make 12.
  EXPECT_EQ(query.GetLastValueLength(), 12u);
  const Bytes image(static_cast<unsigned char*>(value), static_cast<unsigned char*>(value) + 12);
  EXPECT_EQ(image, (Bytes{10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0}));
  delete[] static_cast<unsigned char*>(value);
  ASSERT_EQ(query.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpEnd);
}

TEST(QueryStream, SortAndSubQueryGoldenBytes) {
  ZrQuery query(ZrPrefixQuery, 0);
  // The used length -1 is stored as the 16-bit value 0xFFFF and must come back as -1, so the
  // reader has to treat the field as signed.
  ASSERT_EQ(query.PutSortMember(kClass, 4, 11, 1, ZrDescending, -1, 40, 1), 0);
  ZrQuery sub(ZrPrefixQuery, 0x0A0B0C0D);
  ZrClassId subClass(120, 0);
  // PutSubQuery does two things: it writes the identifier of the sub-query into the record and
  // links the object into this query's chain. The record holds the sub-query's class (120) before
  // the class of the member (100).
  ASSERT_EQ(query.PutSubQuery(kClass, 5, &sub, 3, 2, &subClass), 0);
  ByteWriter w;
  w.U32(4).U32(23).U16(100).U16(2).U16(4).U8(11).U16(1).U32(1).U16(0xFFFF).U16(40).U16(1);
  w.U32(5).U32(24).U16(120).U16(0).U16(100).U16(2).U16(5).U32(0x0A0B0C0D).U32(3).U16(2);
  EXPECT_EQ(StreamBytes(query), w.bytes);
  EXPECT_EQ(query.GetNext(), &sub);

  ZrClassId id, memberClass;
  unsigned short member = 0, count = 0, options = 0, mode = 0;
  char type = 0;
  ZrSortOp order = ZrAscending;
  short used = 0, max = 0;
  ZrOpId op;
  ASSERT_EQ(query.NextOperation(op), 0);
  ASSERT_EQ(query.GetSortMember(id, member, type, count, order, used, max, options), 0);
  EXPECT_EQ(order, ZrDescending);
  EXPECT_EQ(used, -1);
  EXPECT_EQ(max, 40);
  EXPECT_EQ(options, 1);
  ZrQuery* found = nullptr;
  uint32_t quant = 0;
  ASSERT_EQ(query.NextOperation(op), 0);
  ASSERT_EQ(query.GetSubQuery(id, memberClass, member, found, quant, mode), 0);
  // The record holds just the identifier 0x0A0B0C0D; the object is found again by looking for that
  // identifier in the chain.
  EXPECT_EQ(found, &sub);
  EXPECT_EQ(id.number, 120);
  EXPECT_EQ(memberClass.number, 100);
  EXPECT_EQ(member, 5);
  // sub is declared after query and so is destroyed before it. Cutting the chain here keeps query
  // from pointing to a dead object.
  query.SetNext(nullptr);
}

TEST(QueryStream, ArgumentRecordWithOptions) {
  ZrQuery query(ZrPrefixQuery, 0);
  ZrParameterSet options;
  options.Append(ZrString("lang"), ZrString("de"), 0);
  options.Append(ZrString("max"), ZrString("10"), 0);
  ASSERT_EQ(query.PutArgument(kClass, 6, ZrString("tree AND house"), &options), 0);
  Bytes bytes = StreamBytes(query);
  ASSERT_GE(bytes.size(), 8u);
  // The record length counts the whole record after the id.
  const uint32_t length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
  EXPECT_EQ(length, bytes.size() - 4);
  ZrOpId op;
  ASSERT_EQ(query.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpArgument);
  ZrClassId id;
  unsigned short member = 0;
  ZrString text;
  ZrParameterSet* read = nullptr;
  ASSERT_EQ(query.GetArgument(id, member, text, read), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(text.StrGet(), "tree AND house");
  EXPECT_EQ(member, 6);
  ASSERT_EQ(read->GetNum(), 2u);
  const ZrString* name = nullptr;
  const ZrString* value = nullptr;
  // Elements count from 0, so index 1 is the second option appended.
  ASSERT_EQ(read->Element(1, name, value), 0);
  EXPECT_STREQ(name->StrGet(), "max");
  EXPECT_STREQ(value->StrGet(), "10");
  delete read;
}

TEST(QueryStream, InfixWritingInsertsAnd) {
  ZrQuery query(ZrInfixQuery, 0);
  ASSERT_EQ(PutInt(query, 1), 0);
  // A single member sets no flag; the operator flag comes with the AND that the second member
  // brings.
  EXPECT_EQ(query.GetFlags(), 0u);
  ASSERT_EQ(PutInt(query, 2), 0);
  Bytes expected = MemberBytes(1);
  // The inserted AND is an ordinary operator record, id 6 and operator byte 1, and reads back just
  // like one written by SetBoolOp.
  ByteWriter and_;
  and_.U32(6).U8(1);
  expected.insert(expected.end(), and_.bytes.begin(), and_.bytes.end());
  Bytes second = MemberBytes(2);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(StreamBytes(query), expected);
  EXPECT_EQ(query.GetFlags(), kZrQueryHasOps);
  EXPECT_EQ(ReadOps(query), (std::vector<int>{2, 6, 1001, 2, 0}));

  // Each pair of (previous, next) writes: whether an AND comes between.
  struct Case {
    const char* name;
    int first;   // 2 member, 4 sort, 7 open, 8 close, 9 constant, 6 operator
    int second;
    std::vector<int> ops;
  };
  // The first three pairs put two operands side by side and need the AND. After an operator or an
  // open bracket an operand is expected anyway, so the last two pairs get none.
  const Case cases[] = {
      {"constant constant", 9, 9, {9, 2001, 6, 1001, 9, 2001, 0}},
      {"close then open", 8, 7, {7, 9, 2001, 8, 6, 1001, 7, 0}},
      {"member then open", 2, 7, {2, 6, 1001, 7, 0}},
      {"operator then member", 6, 2, {6, 1002, 2, 0}},
      {"open then member", 7, 2, {7, 2, 0}},
  };
  for (const Case& c : cases) {
    ZrQuery q(ZrInfixQuery, 0);
    auto write = [&](int what) {
      switch (what) {
        case 2: return PutInt(q, 5);
        case 6: return q.SetBoolOp(2);
        case 7: return q.OpenBracket();
        // A close needs an open bracket before it, so this step writes a whole group around a
        // constant. That is why the expected list of "close then open" starts with 7, 9, 2001, 8.
        case 8: q.OpenBracket(); q.SetConstant(1); return q.CloseBracket();
        default: return q.SetConstant(1);
      }
    };
    ASSERT_EQ(write(c.first), 0) << c.name;
    ASSERT_EQ(write(c.second), 0) << c.name;
    EXPECT_EQ(ReadOps(q), c.ops) << c.name;
  }
}

TEST(QueryStream, SortMemberJoinsOnlyByInsertedAnd) {
  ZrQuery infix(ZrInfixQuery, 0);
  ASSERT_EQ(infix.PutSortMember(kClass, 4, 6, 1, ZrAscending, -1, -1, 0), 0);
  const Bytes before = StreamBytes(infix);
  // After a sort member an infix stream takes no explicit operator. The refusal must leave the
  // bytes as they were, or a later member would be joined to half-written content.
  EXPECT_EQ(infix.SetBoolOp(2), ERR_ZR_QUERY_SYNTAX);
  EXPECT_EQ(StreamBytes(infix), before);
  ZrQuery infix2(ZrInfixQuery, 0);
  // The rule holds in the other direction too: once an explicit operator stands at the end, a sort
  // member is refused as its right operand.
  ASSERT_EQ(infix2.SetBoolOp(16), 0);
  EXPECT_EQ(infix2.PutSortMember(kClass, 4, 6, 1, ZrAscending, -1, -1, 0), ERR_ZR_QUERY_SYNTAX);
  // A member after the sort member gets the AND.
  ASSERT_EQ(PutInt(infix, 1), 0);
  EXPECT_EQ(ReadOps(infix), (std::vector<int>{4, 6, 1001, 2, 0}));

  // A prefix stream has no such rule, so the same sort member and operator are both accepted.
  ZrQuery prefix(ZrPrefixQuery, 0);
  ASSERT_EQ(prefix.PutSortMember(kClass, 4, 6, 1, ZrAscending, -1, -1, 0), 0);
  EXPECT_EQ(prefix.SetBoolOp(2), 0);
  EXPECT_EQ(ReadOps(prefix), (std::vector<int>{4, 6, 1002, 0}));
}

TEST(QueryStream, BracketsAndConstants) {
  ZrQuery infix(ZrInfixQuery, 0);
  // The writer tracks open brackets: a close is refused before the first open, and again below
  // once the single open bracket has been closed.
  EXPECT_EQ(infix.CloseBracket(), ERR_ZR_ILLEGAL_CALL);
  EXPECT_TRUE(infix.IsEmpty());
  ASSERT_EQ(infix.OpenBracket(), 0);
  EXPECT_EQ(infix.GetFlags(), kZrQueryHasOps);
  // A constant is stored as a truth value, so 7 is written as the byte 1.
  ASSERT_EQ(infix.SetConstant(7), 0);
  ASSERT_EQ(infix.CloseBracket(), 0);
  EXPECT_EQ(infix.CloseBracket(), ERR_ZR_ILLEGAL_CALL);
  ByteWriter w;
  w.U32(7).U32(9).U8(1).U32(8);
  EXPECT_EQ(StreamBytes(infix), w.bytes);

  ZrQuery prefix(ZrPrefixQuery, 0);
  EXPECT_EQ(prefix.GetFlags(), 5u);
  // Prefix order needs no brackets. Both calls succeed without writing, even a close with no open
  // before it, so callers can make them for either type of query.
  EXPECT_EQ(prefix.CloseBracket(), 0);
  EXPECT_EQ(prefix.OpenBracket(), 0);
  EXPECT_TRUE(prefix.IsEmpty());
  ASSERT_EQ(prefix.SetConstant(0), 0);
  ByteWriter c;
  c.U32(9).U8(0);
  EXPECT_EQ(StreamBytes(prefix), c.bytes);
}

// Read from the start again, after a rewind, an empty stream is the
// constant true each time (a query object runs more than once).
TEST(QueryStream, EmptyStreamReadsAsTrue) {
  // The constant is produced by the reader, as nothing is stored in the stream. It must come once
  // per pass, followed by the end, and each Rewind must make it available again.
  for (ZrQueryType type : {ZrInfixQuery, ZrPrefixQuery}) {
    ZrQuery query(type, 0);
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(std::to_string(type) + " pass " + std::to_string(pass));
      query.Rewind();
      ZrOpId op = ZrOpEnd;
      ASSERT_EQ(query.NextOperation(op), 0);
      EXPECT_EQ(op, ZrOpConstant);
      unsigned short value = 0;
      ASSERT_EQ(query.GetConstant(value), 0);
      EXPECT_EQ(value, 1);
      ASSERT_EQ(query.NextOperation(op), 0);
      EXPECT_EQ(op, ZrOpEnd);
      EXPECT_EQ(query.GetReadState(), 0);
    }
  }
}

TEST(QueryStream, ReaderInWrongStateReadsNothing) {
  ZrQuery query(ZrPrefixQuery, 0);
  ASSERT_EQ(PutInt(query, 1), 0);
  ASSERT_EQ(query.SetConstant(1), 0);
  unsigned short value = 9;
  unsigned char byte = 0;
  // Before the first NextOperation no values are due, so both readers refuse although the stream
  // holds records.
  EXPECT_EQ(query.GetConstant(value), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(query.GetBoolOp(byte), ERR_ZR_ILLEGAL_CALL);
  ZrOpId op;
  ASSERT_EQ(query.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpMember);
  // The read state is the id of the operation whose values are due, here 2 for the member, and 0
  // when none are. NextOperation sets it and the matching reader clears it.
  EXPECT_EQ(query.GetReadState(), 2);
  // The member's values are due: another operation or another reader is refused.
  EXPECT_EQ(query.NextOperation(op), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(query.GetConstant(value), ERR_ZR_ILLEGAL_CALL);
  ZrClassId id;
  unsigned short member, count, compare, mode;
  char type;
  uint32_t quant;
  void* v = nullptr;
  ASSERT_EQ(query.GetMember(id, member, type, count, &v, compare, quant, mode), 0);
  delete[] static_cast<unsigned char*>(v);
  EXPECT_EQ(query.GetReadState(), 0);
  ASSERT_EQ(query.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpConstant);
  // Rewind moves the position, not the state.
  query.Rewind();
  // The constant's value was not read, so its state 9 outlives the rewind and the next
  // NextOperation would still be refused.
  EXPECT_EQ(query.GetReadState(), 9);
}

TEST(QueryStream, MalformedPeerRecords) {
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t flags;
  };
  // The claimed record length, the claimed value length and the number of value bytes present are
  // set independently, so a record can claim more than it holds: (21, 8, 4) announces 8 value
  // bytes and brings 4.
  auto member = [](uint32_t length, uint16_t valueLength, size_t valueBytes) {
    ByteWriter w;
    w.U32(2).U32(length).U16(100).U16(0).U16(1).U8(6).U16(1).U16(1).U32(0).U16(0).U16(valueLength);
    w.bytes.insert(w.bytes.end(), valueBytes, 0x55);
    return w.bytes;
  };
  // The fixed part of a sort record counts 23 bytes, or 17 in the old format, and that of a
  // sub-query record 24. The short cases claim exactly one byte less.
  ByteWriter sortShort;
  sortShort.U32(4).U32(22).U16(100).U16(0).U16(1).U8(6).U16(1).U32(0).U16(0).U16(0).U8(0);
  ByteWriter sortOldShort;
  sortOldShort.U32(4).U32(16).U16(100).U16(0).U16(1).U8(6).U16(1).U32(0).U8(0).U8(0);
  ByteWriter subShort;
  subShort.U32(5).U32(23).U16(100).U16(0).U16(100).U16(0).U16(1).U32(0).U32(0).U8(0);
  ByteWriter subLong;
  subLong.U32(5).U32(400).U16(100).U16(0).U16(100).U16(0).U16(1).U32(0).U32(0).U16(0);
  ByteWriter argShort;
  argShort.U32(3).U32(13).U16(100).U16(0).U16(1).U8(0).U16(0).U16(0);
  ByteWriter argBadString;  // a string image that claims more than the record holds
  argBadString.U32(3).U32(18).U16(100).U16(0).U16(1).U16(0x7000).U16(0).U32(0);
  Bytes noValueLength = member(21, 0, 0);
  // Dropping the last two bytes removes the value length field, while the counted 21 bytes stay
  // complete.
  noValueLength.resize(noValueLength.size() - 2);
  ByteWriter partialId;
  partialId.U8(2).U8(0);
  const Case cases[] = {
      {"member length 20", member(20, 0, 0), 0},
      {"member value past the stream", member(21, 8, 4), 0},
      {"member without value length", noValueLength, 0},
      {"member length past the stream", member(5000, 0, 0), 0},
      {"sort length 22", sortShort.bytes, 0},
      {"old sort length 16", sortOldShort.bytes, kZrQueryOldFormat},
      {"sub-query length 23", subShort.bytes, 0},
      {"sub-query length past the stream", subLong.bytes, 0},
      {"argument length 13", argShort.bytes, 0},
      {"argument string beyond the record", argBadString.bytes, 0},
      {"partial id", partialId.bytes, 0},
  };
  for (const Case& c : cases) {
    ZrQuery query(ZrPrefixQuery, 0);
    // The flags are added to those the constructor set; replacing them would lose what marks the
    // query as prefix.
    query.SetFlags(query.GetFlags() | c.flags);
    PutRaw(query, c.stream);
    ZrOpId op = ZrOpEnd;
    int result = query.NextOperation(op);
    // An error may come from NextOperation or from the reader of the record. Both end up in
    // result, so the check below holds for either.
    if (result == 0) {
      ZrClassId id, other;
      unsigned short member16 = 0, count = 0, compare = 0, mode = 0, options = 0;
      char type = 0;
      uint32_t quant = 0;
      short used = 0, max = 0;
      ZrSortOp order;
      // The pointer starts as not null so that the check after GetMember proves the failing call
      // reset it; a caller that frees it after an error then does no harm.
      void* value = reinterpret_cast<void*>(1);
      ZrQuery* sub = nullptr;
      ZrString text;
      ZrParameterSet* params = nullptr;
      switch (op) {
        case ZrOpMember:
          result = query.GetMember(id, member16, type, count, &value, compare, quant, mode);
          EXPECT_EQ(value, nullptr) << c.name;
          break;
        case ZrOpSortMember: result = query.GetSortMember(id, member16, type, count, order, used, max, options); break;
        case ZrOpSubQuery: result = query.GetSubQuery(id, other, member16, sub, quant, mode); break;
        case ZrOpArgument:
          result = query.GetArgument(id, member16, text, params);
          EXPECT_EQ(params, nullptr) << c.name;
          break;
        default: break;
      }
    }
    EXPECT_EQ(result, ERR_ZR_QUERY_QUEUE_EMPTY) << c.name;
  }
}

TEST(QueryStream, OldPeerRecords) {
  // A sort record that ends after the sort order.
  ZrQuery sorted(ZrPrefixQuery, 0);
  // The flag selects the shorter layout. Without it, the counted length 17 would be below the 23
  // bytes a sort record needs.
  sorted.SetFlags(sorted.GetFlags() | kZrQueryOldFormat);
  ByteWriter sort;
  sort.U32(4).U32(17).U16(100).U16(0).U16(2).U8(11).U16(1).U32(1);
  PutRaw(sorted, sort.bytes);
  ZrOpId op;
  ZrClassId id;
  // The 9 is a marker: the check for 0 below shows that the reader fills in the options the old
  // record lacks. The two lengths likewise change from 0 to -1.
  unsigned short member = 0, count = 0, options = 9;
  char type = 0;
  short used = 0, max = 0;
  ZrSortOp order = ZrAscending;
  ASSERT_EQ(sorted.NextOperation(op), 0);
  ASSERT_EQ(sorted.GetSortMember(id, member, type, count, order, used, max, options), 0);
  EXPECT_EQ(order, ZrDescending);
  EXPECT_EQ(used, -1);
  EXPECT_EQ(max, -1);
  EXPECT_EQ(options, 0);

  // Object identifiers (10 bytes each) widen to references (14), zero-filled.
  ZrQuery ids(ZrPrefixQuery, 0);
  ids.SetFlags(ids.GetFlags() | kZrQueryOldFormat);
  ByteWriter w;
  w.U32(2).U32(21).U16(100).U16(0).U16(1).U8(15).U16(2).U16(1).U32(0).U16(0).U16(20);
  for (int i = 0; i < 20; ++i) w.U8(static_cast<uint8_t>(i + 1));
  PutRaw(ids, w.bytes);
  unsigned short compare = 0, mode = 0;
  uint32_t quant = 0;
  void* value = nullptr;
  ASSERT_EQ(ids.NextOperation(op), 0);
  ASSERT_EQ(ids.GetMember(id, member, type, count, &value, compare, quant, mode), 0);
  // The length reported is that of the widened value, 2 * 14 = 28, and not the 20 bytes stored in
  // the record.
  EXPECT_EQ(ids.GetLastValueLength(), 28u);
  Bytes expected;
  // The four zero bytes belong after each element and not at the end of the array: 1 to 10, four
  // zeros, 11 to 20, four zeros.
  for (int e = 0; e < 2; ++e) {
    for (int i = 0; i < 10; ++i) expected.push_back(static_cast<unsigned char>(e * 10 + i + 1));
    expected.insert(expected.end(), 4, 0);
  }
  EXPECT_EQ(Bytes(static_cast<unsigned char*>(value), static_cast<unsigned char*>(value) + 28), expected);
  delete[] static_cast<unsigned char*>(value);
}

TEST(QueryStream, PutObjIdWritesReference) {
  ZrQuery query(ZrPrefixQuery, 0);
  // Only a single reference can be written; a count of 2 is refused and leaves the stream empty.
  EXPECT_EQ(query.PutObjId(kClass, 2, 2, nullptr, 1, 0), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_TRUE(query.IsEmpty());
  ASSERT_EQ(query.PutObjId(kClass, 2, 1, nullptr, 1, 0), 0);
  Bytes bytes = StreamBytes(query);
  // The size is 4 for the id, 23 for the fixed part with the value length, and 14 for the
  // reference. The value therefore starts at offset 27, and it is written out even for a null
  // pointer.
  ASSERT_EQ(bytes.size(), 4u + 23u + 14u);
  EXPECT_EQ(bytes[4 + 10], 17);  // basic type ZrRef
  EXPECT_EQ(bytes[4 + 13], 1);   // compare: equal
  EXPECT_EQ(bytes[4 + 21], 14);  // the reference's stored size
  EXPECT_EQ(Bytes(bytes.begin() + 27, bytes.end()), Bytes(14, 0));  // a null reference
}

TEST(QueryStream, AddCombinesStreams) {
  ZrQuery infix(ZrInfixQuery, 0);
  ZrQuery prefix(ZrPrefixQuery, 0);
  // Streams of different order cannot be joined, since one puts the operator between its operands
  // and the other before them.
  EXPECT_EQ(infix.Add(2, &prefix), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(prefix.Add(2, &infix), ERR_ZR_INVALID_PARAMETER);

  ZrQuery a(ZrPrefixQuery, 0);
  ZrQuery b(ZrPrefixQuery, 0);
  ZrQuery chained(ZrPrefixQuery, 0);
  a.SetConstant(1);
  b.SetConstant(0);
  b.SetNext(&chained);
  // In prefix order the new operator goes in front of everything this query already holds,
  // followed by the other stream. The other query's chain is taken over as well, so that its
  // sub-query records can still be resolved.
  ASSERT_EQ(a.Add(4, &b), 0);
  EXPECT_EQ(ReadOps(a), (std::vector<int>{6, 1004, 9, 2001, 9, 2000, 0}));
  EXPECT_EQ(a.GetNext(), &chained);

  ZrQuery c(ZrInfixQuery, 0);
  ZrQuery d(ZrInfixQuery, 0);
  c.SetConstant(1);
  d.SetConstant(0);
  // In infix order the other stream is appended inside brackets, which keeps its own operators
  // together as one right operand.
  ASSERT_EQ(c.Add(2, &d), 0);
  EXPECT_EQ(ReadOps(c), (std::vector<int>{9, 2001, 6, 1002, 7, 9, 2000, 8, 0}));
  a.SetNext(nullptr);
  b.SetNext(nullptr);

  // A query combined with itself joins the stream it held before.
  ZrQuery e(ZrInfixQuery, 0);
  e.SetConstant(0);
  // The operand has to be the content from before the call. Read after the operator and bracket
  // were appended, it would contain them too.
  ASSERT_EQ(e.Add(2, &e), 0);
  EXPECT_EQ(ReadOps(e), (std::vector<int>{9, 2000, 6, 1002, 7, 9, 2000, 8, 0}));
  ZrQuery f(ZrPrefixQuery, 0);
  f.SetConstant(0);
  ASSERT_EQ(f.Add(2, &f), 0);
  EXPECT_EQ(ReadOps(f), (std::vector<int>{6, 1002, 9, 2000, 9, 2000, 0}));
}

// An infix query that ends with a sort member takes no operator: Add with
// any operator is refused as SetBoolOp refuses it, and neither this query's
// stream nor the other's chain changes (an implicit AND would otherwise
// join the two, whatever operator was asked for).
TEST(QueryStream, AddAfterSortMemberIsRefusedUnchanged) {
  // The empty other query checks that the refusal does not depend on what is to be added.
  struct Case {
    const char* name;
    unsigned char op;
    bool otherEmpty;
  };
  const Case cases[] = {
      {"or", 2, false},
      {"and", 1, false},
      {"or with an empty other", 2, true},
  };
  for (const Case& c : cases) {
    ZrQuery sorted(ZrInfixQuery, 0);
    ASSERT_EQ(PutInt(sorted, 1), 0) << c.name;
    ASSERT_EQ(sorted.PutSortMember(kClass, 4, 6, 1, ZrAscending, -1, -1, 0), 0) << c.name;
    // PutSortMember has brought its own AND by now, so the stream holds member, AND, sort member;
    // this image is what must survive the refused call.
    const Bytes before = StreamBytes(sorted);
    ZrQuery other(ZrInfixQuery, 0);
    ZrQuery chained(ZrInfixQuery, 0);
    if (!c.otherEmpty) {
      ASSERT_EQ(PutInt(other, 2), 0) << c.name;
    }
    other.SetNext(&chained);
    EXPECT_EQ(sorted.Add(c.op, &other), ERR_ZR_QUERY_SYNTAX) << c.name;
    EXPECT_EQ(StreamBytes(sorted), before) << c.name;
    EXPECT_EQ(ReadOps(sorted), (std::vector<int>{2, 6, 1001, 4, 0})) << c.name;
    EXPECT_EQ(sorted.GetNext(), nullptr) << c.name;
    // A refused Add must not take over the chain: it stays with the other query and this one gets
    // no link.
    EXPECT_EQ(other.GetNext(), &chained) << c.name;
    // The query goes on taking what a sort member allows after it.
    ASSERT_EQ(PutInt(sorted, 3), 0) << c.name;
    EXPECT_EQ(ReadOps(sorted), (std::vector<int>{2, 6, 1001, 4, 6, 1001, 2, 0})) << c.name;
    other.SetNext(nullptr);
  }
}

TEST(QueryStream, ChainAndIdentifiers) {
  ZrQuery main(ZrPrefixQuery, 0);
  ZrQuery first(ZrPrefixQuery, 0);
  ZrQuery second(ZrPrefixQuery, 77);
  // Identifier 0 asks the constructor for a generated one, which must be distinct and not 0. Any
  // other number is kept as given, like 77.
  std::set<uint32_t> ids{main.GetId(), first.GetId()};
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(second.GetId(), 77u);
  main.SetNext(&first);
  // SetNext appends at the end of the chain and does not replace the link, so second ends up
  // behind first. Adding a query that is already linked, or the query itself, changes nothing;
  // either would otherwise close the chain into a loop.
  main.SetNext(&second);
  main.SetNext(&first);  // already in the chain
  main.SetNext(&main);
  EXPECT_EQ(main.GetNext(), &first);
  EXPECT_EQ(first.GetNext(), &second);
  EXPECT_EQ(second.GetNext(), nullptr);

  // A sub-query record whose identifier no query of the chain has.
  ZrQuery lost(ZrPrefixQuery, 0);
  ZrQuery gone(ZrPrefixQuery, 4242);
  ASSERT_EQ(lost.PutSubQuery(kClass, 1, &gone, 0, 0, nullptr), 0);
  // PutSubQuery has linked gone, so the chain is cut again to leave a record whose identifier 4242
  // leads nowhere.
  lost.SetNext(nullptr);
  ZrOpId op;
  ZrClassId a, b;
  unsigned short member = 0, mode = 0;
  ZrQuery* sub = nullptr;
  uint32_t quant = 0;
  ASSERT_EQ(lost.NextOperation(op), 0);
  EXPECT_EQ(lost.GetSubQuery(a, b, member, sub, quant, mode), ERR_ZR_INTERNAL);
  EXPECT_EQ(sub, nullptr);

  // The copy takes stream, flags and identifier, not the chain; Clear forgets it.
  ZrQuery copy(&main);
  EXPECT_EQ(copy.GetId(), main.GetId());
  EXPECT_EQ(copy.GetNext(), nullptr);
  // Clear drops just this query's own link. The queries behind it are neither destroyed nor
  // separated from each other, so first still leads to second.
  main.Clear();
  EXPECT_EQ(main.GetNext(), nullptr);
  EXPECT_EQ(first.GetNext(), &second);
  first.SetNext(nullptr);

  // FreeSubQueries destroys the chain.
  ZrQuery owner(ZrPrefixQuery, 0);
  // The chained queries come from new because FreeSubQueries deletes them; the queries on the
  // stack in the checks above must be unlinked with SetNext(nullptr) instead.
  owner.SetNext(new ZrQuery(ZrPrefixQuery, 0));
  owner.SetNext(new ZrQuery(ZrPrefixQuery, 0));
  owner.FreeSubQueries();
  EXPECT_EQ(owner.GetNext(), nullptr);
}

TEST(QueryStream, BasicQueryHandsOutItsQuery) {
  ZrQuery query(ZrPrefixQuery, 0);
  ZrQuery* out = nullptr;
  // A plain query is its own result: GiveQuery returns the object itself and no copy, so the
  // caller must not free it as a separate query.
  EXPECT_EQ(query.GiveQuery(out, nullptr, kClass), 0);
  EXPECT_EQ(out, &query);
  EXPECT_EQ(query.cast2ZrQuery(), &query);
  EXPECT_EQ(query.cast2ZrGenericQuery(), nullptr);
  EXPECT_EQ(query.SetBase(nullptr), 0);
}
