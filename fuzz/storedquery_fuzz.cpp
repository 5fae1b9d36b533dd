// Deciding query conditions on any stored record image, as the sequential
// loop of a class extent does for objects it does not load: comparisons of
// a long, a double, a string and an array of three longs (the string reached
// through the class image's offset table), joined by or and by and, and a
// sort member, matched on the image through the extent's query door; and
// comparisons of a char, a short and an unsigned joined by xor and under a
// negation. The image must be read inside its bounds whatever its offsets
// and lengths say. Every tree the compiled image check covers is run that
// way too: wherever it decides, the tree must decide the same without
// error or warning.
// Input: the record image (its class number and version are set to the
// class's, its object number is the one checked).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dictfixture.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrmember.h"
#include "zrqcompare.h"
#include "zrqformat.h"
#include "zrqimagecheck.h"
#include "zrqlocal.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrtypemgr.h"

namespace {

void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(count);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
}

struct Forms {
  TestDict dict;
  ZrMetaPersClass* row;
  std::unique_ptr<ZrLocalBucket> bucket;
  std::unique_ptr<ZrQLocalBucketHost> host;
  std::vector<std::unique_ptr<ZrQTree>> trees;
  // The compiled check of each tree, empty for a form it does not cover.
  std::vector<std::unique_ptr<ZrQImageCheck>> checks;

  Forms() {
    row = dict.Add<ZrMetaPersClass>("Row", ZrClassId(600, 1), 1);
    Typed(row, "n", kZrTypeLong);
    Typed(row, "w", kZrTypeDouble);
    Typed(row, "s", kZrTypeString);
    Typed(row, "a", kZrTypeLong, 3);
    Typed(row, "c", kZrTypeChar);
    Typed(row, "h", kZrTypeShort);
    Typed(row, "u", kZrTypeUnsigned);
    row->Prepare();
    bucket.reset(new ZrLocalBucket(row, nullptr));
    host.reset(new ZrQLocalBucketHost(bucket.get(), nullptr, nullptr, nullptr));
    const ZrClassId id = row->GetClassId();
    int32_t n = 42;
    int32_t three[3] = {1, 42, 3};
    double w = 0.5;
    ZrString s("abc");
    ZrString longer("abcdefghijk");
    signed char c = -3;
    int16_t h = 300;
    uint32_t u = 0x80000000u;
    // Each comparison alone, all of them under or, two under and with a
    // sort member, an array compared element by element (exists), and the
    // small integers with a longer string under xor and not.
    for (int shape = 0; shape < 10; ++shape) {
      ZrQuery query(ZrPrefixQuery, 0);
      switch (shape) {
        case 0: query.PutMember(id, 0, kZrTypeLong, 1, &n, 5, 1, 0); break;
        case 1: query.PutMember(id, 1, kZrTypeDouble, 1, &w, 2, 1, 0); break;
        case 2: query.PutMember(id, 2, kZrTypeString, 1, &s, 1, 1, 0); break;
        case 3: query.PutMember(id, 3, kZrTypeLong, 1, &n, 1, 1, 5); break;
        case 4:
          query.SetBoolOp(kZrQueryOr);
          query.PutMember(id, 2, kZrTypeString, 1, &s, 4, 1, 0);
          query.SetBoolOp(kZrQueryOr);
          query.PutMember(id, 0, kZrTypeLong, 1, &n, 2, 1, 0);
          query.PutMember(id, 1, kZrTypeDouble, 1, &w, 6, 1, 0);
          break;
        case 5:
          query.SetBoolOp(kZrQueryAnd);
          query.SetBoolOp(kZrQueryAnd);
          query.PutMember(id, 0, kZrTypeLong, 1, &n, 3, 1, 0);
          query.PutMember(id, 2, kZrTypeString, 1, &s, 3, 1, 0);
          query.PutSortMember(id, 2, kZrTypeString, 1, ZrAscending, -1, -1, 0);
          break;
        case 6: query.PutMember(id, 3, kZrTypeLong, 3, three, 1, 1, 0); break;
        case 7:
          query.SetBoolOp(kZrQueryXor);
          query.PutMember(id, 4, kZrTypeChar, 1, &c, 2, 1, 0);
          query.PutMember(id, 2, kZrTypeString, 1, &longer, 5 | ZR_CMP_NO_WILDCARDS, 1, 0);
          break;
        case 8:
          query.SetBoolOp(kZrQueryNot);
          query.SetBoolOp(kZrQueryAnd);
          query.PutMember(id, 5, kZrTypeShort, 1, &h, 5, 1, 0);
          query.PutMember(id, 6, kZrTypeUnsigned, 1, &u, 3, 1, 0);
          break;
        default: query.PutMember(id, 2, kZrTypeString, 1, &longer, 4 | ZR_CMP_PLAIN, 1, 0); break;
      }
      unsigned short sorts = 0;
      ZrQTree* tree = nullptr;
      BuildQTree(row, &query, 0, sorts, tree, nullptr);
      query.FreeSubQueries();
      if (tree == nullptr) continue;
      trees.emplace_back(tree);
      checks.emplace_back(new ZrQImageCheck());
      if (tree->cast2ZrQTElem() != nullptr)
        checks.back()->Compile(tree->cast2ZrQTElem(), row, ZrQImageCheck::ClassParam, row);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Forms forms;
  if (size < ZrRecordHeader::kSize) return 0;
  // The image in a buffer of its own size, so that a read past its end is
  // seen by the address checker.
  std::unique_ptr<unsigned char[]> image(new unsigned char[size]);
  std::memcpy(image.get(), data, size);
  const ZrClassId& id = forms.row->GetClassId();
  const uint16_t number = forms.row->GetDatabaseClassId().number;
  image[6] = static_cast<unsigned char>(number & 0xFF);
  image[7] = static_cast<unsigned char>(number >> 8);
  image[8] = static_cast<unsigned char>(id.version & 0xFF);
  image[9] = static_cast<unsigned char>(id.version >> 8);
  ZrQSortValue values[1];
  ZrQListEntry entry(values, ZrRef());
  const ZrRef ref(ZrObjId(0, static_cast<uint32_t>(image[0] | image[1] << 8 | image[2] << 16) |
                                 static_cast<uint32_t>(image[3]) << 24,
                          static_cast<uint16_t>(image[4] | image[5] << 8)),
                  0, id);
  for (size_t i = 0; i < forms.trees.size(); ++i) {
    const auto& tree = forms.trees[i];
    ZrQTBufCmpArgs candidate(image.get(), static_cast<uint32_t>(size), ZrRef(), forms.host.get());
    candidate.entry = &entry;
    int status = 0;
    tree->Match(&candidate, &status);
    if (!forms.checks[i]->Ready()) continue;
    // Where no sort value is asked for, the compiled check answers as the
    // tree does wherever it decides.
    const int compiled = forms.checks[i]->Run(ref, image.get(), static_cast<uint32_t>(size));
    if (compiled == ZrQImageCheck::kUndecided) continue;
    ZrQTBufCmpArgs plain(image.get(), static_cast<uint32_t>(size), ref, forms.host.get());
    status = 0;
    const int answer = tree->Match(&plain, &status);
    if (answer < 0 || status != 0 || (answer > 0 ? 1 : 0) != compiled) std::abort();
  }
  entry.sortValues = nullptr;
  std::free(values[0].value);
  values[0].value = nullptr;
  return 0;
}
