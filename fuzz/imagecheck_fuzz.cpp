// The compiled check of a condition against the condition tree on any
// stored record image: comparisons of a char, a short, an unsigned, a long,
// a double and a string (reached through the class image's offset table), alone
// and joined by and, or and xor. Wherever the compiled check decides, the
// tree must decide the same without error or warning; both read the image
// inside its bounds whatever its offsets and lengths say.
// Input: the record image (its class id and version are set to the class's).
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
#include "zrstring.h"
#include "zrtypemgr.h"

namespace {

void Typed(ZrMetaClass* cls, const char* name, char type) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetTypeId(type);
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(1);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
}

ZrMemberParam* Lookup(void* context, ZrMember* member) {
  auto* cls = static_cast<ZrMetaPersClass*>(context);
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) == 0 && param->GetMember() == member)
      return param;
  }
  return nullptr;
}

struct Forms {
  TestDict dict;
  ZrMetaPersClass* row;
  std::unique_ptr<ZrLocalBucket> bucket;
  std::unique_ptr<ZrQLocalBucketHost> host;
  std::vector<std::unique_ptr<ZrQTree>> trees;
  std::vector<std::unique_ptr<ZrQImageCheck>> checks;

  Forms() {
    row = dict.Add<ZrMetaPersClass>("Row", ZrClassId(601, 1), 1);
    Typed(row, "c", kZrTypeChar);
    Typed(row, "s", kZrTypeShort);
    Typed(row, "u", kZrTypeUnsigned);
    Typed(row, "n", kZrTypeLong);
    Typed(row, "t", kZrTypeString);
    Typed(row, "d", kZrTypeDouble);
    row->Prepare();
    bucket.reset(new ZrLocalBucket(row, nullptr));
    host.reset(new ZrQLocalBucketHost(bucket.get(), nullptr, nullptr, nullptr));
    const ZrClassId id = row->GetClassId();
    signed char c = -3;
    int16_t s = 300;
    uint32_t u = 0x80000000u;
    int32_t n = 42;
    ZrString t("abc");
    ZrString longer("abcdefghijk");
    double d = 0.5;
    for (int shape = 0; shape < 10; ++shape) {
      ZrQuery query(ZrPrefixQuery, 0);
      switch (shape) {
        case 0: query.PutMember(id, 0, kZrTypeChar, 1, &c, 2, 1, 0); break;
        case 1: query.PutMember(id, 1, kZrTypeShort, 1, &s, 5, 1, 0); break;
        case 2: query.PutMember(id, 2, kZrTypeUnsigned, 1, &u, 3, 1, 0); break;
        case 3: query.PutMember(id, 3, kZrTypeLong, 1, &n, 6, 1, 0); break;
        case 4: query.PutMember(id, 4, kZrTypeString, 1, &t, 2, 1, 0); break;
        case 5: query.PutMember(id, 4, kZrTypeString, 1, &longer, 5 | ZR_CMP_NO_WILDCARDS, 1, 0); break;
        case 6:
          query.SetBoolOp(kZrQueryOr);
          query.PutMember(id, 4, kZrTypeString, 1, &t, 1, 1, 0);
          query.SetBoolOp(kZrQueryAnd);
          query.PutMember(id, 3, kZrTypeLong, 1, &n, 2, 1, 0);
          query.PutMember(id, 0, kZrTypeChar, 1, &c, 4, 1, 0);
          break;
        case 7:
          query.SetBoolOp(kZrQueryXor);
          query.PutMember(id, 1, kZrTypeShort, 1, &s, 1, 1, 0);
          query.PutMember(id, 4, kZrTypeString, 1, &longer, 4 | ZR_CMP_PLAIN, 1, 0);
          break;
        case 8:
          query.SetBoolOp(kZrQueryOr);
          query.PutMember(id, 5, kZrTypeDouble, 1, &d, 3, 1, 0);
          query.PutMember(id, 3, kZrTypeLong, 1, &n, 4, 1, 0);
          break;
        default:
          query.SetBoolOp(kZrQueryNot);
          query.SetBoolOp(kZrQueryAnd);
          query.PutMember(id, 2, kZrTypeUnsigned, 1, &u, 2, 1, 0);
          query.PutMember(id, 4, kZrTypeString, 1, &t, 4, 1, 0);
          break;
      }
      unsigned short sorts = 0;
      ZrQTree* tree = nullptr;
      BuildQTree(row, &query, 0, sorts, tree, nullptr);
      query.FreeSubQueries();
      if (tree == nullptr || tree->cast2ZrQTElem() == nullptr) std::abort();
      trees.emplace_back(tree);
      checks.emplace_back(new ZrQImageCheck());
      // Every form here is one the check covers.
      if (!checks.back()->Compile(tree->cast2ZrQTElem(), row, Lookup, row)) std::abort();
    }
  }
};

uint32_t Read32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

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
  const ZrRef ref(ZrObjId(0, Read32(image.get()), static_cast<uint16_t>(image[4] | image[5] << 8)), 0, id);
  for (size_t i = 0; i < forms.trees.size(); ++i) {
    const int compiled = forms.checks[i]->Run(ref, image.get(), static_cast<uint32_t>(size));
    ZrQTBufCmpArgs candidate(image.get(), static_cast<uint32_t>(size), ref, forms.host.get());
    int status = 0;
    const int answer = forms.trees[i]->Match(&candidate, &status);
    if (compiled == ZrQImageCheck::kUndecided) continue;
    if (answer < 0 || status != 0 || (answer > 0 ? 1 : 0) != compiled) std::abort();
  }
  return 0;
}
