// Query operation streams as peers send them: every reader over the
// stream, the conversion of an infix stream into prefix order and the
// condition tree of the result, each bounded by the bytes given; the
// tree's trace text and its full-text expression.
// Input: a flag byte (bit 0 prefix, bit 1 old peer, bits 4-5 the number of
// chained sub-queries, identifiers 1 to 3), then the streams of the main
// query and its sub-queries, the bytes split evenly among them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zrparset.h"
#include "zrprefix.h"
#include "zrqcompare.h"
#include "zrqtree.h"
#include "zrquery.h"

namespace {

void ReadAll(ZrQuery& query) {
  query.Rewind();
  for (int steps = 0; steps < 100000; ++steps) {
    ZrOpId op = ZrOpEnd;
    if (query.NextOperation(op) != 0 || op == ZrOpEnd) return;
    ZrClassId id, other;
    unsigned short member = 0, count = 0, compare = 0, mode = 0, options = 0, constant = 0;
    char type = 0;
    uint32_t quant = 0;
    short used = 0, max = 0;
    ZrSortOp order = ZrAscending;
    unsigned char byte = 0;
    void* value = nullptr;
    ZrQuery* sub = nullptr;
    ZrString text;
    ZrParameterSet* params = nullptr;
    int result = 0;
    switch (op) {
      case ZrOpMember:
        result = query.GetMember(id, member, type, count, &value, compare, quant, mode);
        delete[] static_cast<unsigned char*>(value);
        break;
      case ZrOpArgument:
        result = query.GetArgument(id, member, text, params);
        delete params;
        break;
      case ZrOpSortMember: result = query.GetSortMember(id, member, type, count, order, used, max, options); break;
      case ZrOpSubQuery: result = query.GetSubQuery(id, other, member, sub, quant, mode); break;
      case ZrOpBoolOp: result = query.GetBoolOp(byte); break;
      case ZrOpConstant: result = query.GetConstant(constant); break;
      case ZrOpOpen:
      case ZrOpClose: break;
      default: return;
    }
    if (result != 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t flags = data[0];
  const ZrQueryType type = (flags & 1) != 0 ? ZrPrefixQuery : ZrInfixQuery;
  const size_t subs = (flags >> 4) & 3;
  const size_t part = (size - 1) / (subs + 1);
  std::vector<ZrQuery*> queries;
  ZrQuery main(type, 100);
  for (size_t i = 0; i <= subs; ++i) {
    ZrQuery* query = i == 0 ? &main : new ZrQuery(type, static_cast<uint32_t>(i));
    if ((flags & 2) != 0) query->SetFlags(query->GetFlags() | kZrQueryOldFormat);
    const size_t length = i == subs ? size - 1 - part * subs : part;
    if (length != 0) query->GetStream()->Put(data + 1 + part * i, static_cast<uint32_t>(length));
    if (i != 0) main.SetNext(query);
    queries.push_back(query);
  }
  for (ZrQuery* query : queries) ReadAll(*query);
  unsigned short treeFlags = 0;
  ZrQTree* tree = nullptr;
  // Converts an infix stream first; both then build the condition tree.
  if (main.ConvertToQTree(nullptr, nullptr, treeFlags, tree) >= 0 && tree != nullptr) {
    ZrQuery written(ZrPrefixQuery, 0);
    tree->ToQuery(&written);
    written.FreeSubQueries();
    // The trace text of the tree at a high level, and a full-text
    // expression collected from it (texts from the stream).
    std::string text;
    tree->PrintText(text, ZrPrintFlags(0, 99, kZrPrintLinks));
    ZrQTFTCmpArgs expression;
    int status = 0;
    tree->Match(&expression, &status);
  }
  delete tree;
  main.FreeSubQueries();
  return 0;
}
