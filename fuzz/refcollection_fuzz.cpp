// libFuzzer target of the reference collections that object operations of
// a shell request carry (lock and watch, delete, refresh, preload, index
// members) and of the results that come back for them. The input is a
// received body followed by a selector byte and the partner's 16-bit
// version. The body is read as a request's collection, through the job
// adapter's stream kinds as an operation's parameters are, then its rest
// as the result for the entries read. Selector bit 0: the indexed
// collection and result; bit 1: the operation attaches index keys to each
// reference (the server reads a key stream behind each one); bit 2: some
// entries are marked refused before the result is read, as a client's
// refused entries are never sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzjob.h"
#include "trfixture.h"
#include "zridxmop.h"
#include "zridxstr.h"
#include "zrjobadapter.h"
#include "zrrefer.h"
#include "zrshoper.h"
#include "zrtransaction.h"

namespace {

// An operation whose references carry index keys, or nothing.
class Operation : public ZrShellOperation {
 public:
  explicit Operation(bool keys) : keys_(keys) {}
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return 0x4000000F; }
  const char* OpName() override { return "Collection"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override {
    static const ZrStreamDesc* const none[] = {nullptr};
    results = none;
    arguments = none;
    return 0;
  }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override { return 0; }
  _ZrExecutableReferenceData* MakeData() override { return keys_ ? new (std::nothrow) ZrIndexKeyData : nullptr; }

 private:
  bool keys_;
};

// A key stream read behind a reference is readable at every piece's length.
void CheckKeys(_ZrExecutableCollection& collection) {
  for (uint32_t i = 0; i < collection.GetCount(); ++i) {
    auto* data = dynamic_cast<ZrIndexKeyData*>(collection.ExecElement(i)->GetData());
    ZrIndexDataStream* key = data != nullptr ? data->GetKey() : nullptr;
    for (uint32_t piece = 0; key != nullptr && piece < key->GetCount(); ++piece) {
      void* bytes = nullptr;
      uint32_t length = 0;
      if (key->Get(bytes, length, piece) != 0) std::abort();
      volatile unsigned char sum = 0;
      for (uint32_t at = 0; at < length; ++at) sum = sum + static_cast<unsigned char*>(bytes)[at];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BodyInput input;
  if (!ReadBodyInput(data, size, input)) return 0;
  const uint8_t selector = input.selector;
  const uint32_t length = input.length;
  TestRoot root(ZrSingleTransaction);
  OpenBase base;
  ZrTransaction transaction;
  transaction.AttachResource(new LevelResource(&base, "fuzz"));
  root->SetCurrentTransaction(&transaction);
  FuzzPartner partner(input.version, &base);
  ZrCommJob* job = ReceivedBody(data, length);
  auto* codec = new ZrZarnComJob(job, &FuzzTypeMgr(), &partner);
  const bool indexed = (selector & 1) != 0;
  Operation operation((selector & 2) != 0);
  _ZrExecutableCollection plain(&base, nullptr);
  _ZrIndexedExecutableCollection keyed(&base, nullptr);
  _ZrExecutableCollection& collection = indexed ? keyed : plain;
  void* member = indexed ? static_cast<void*>(&keyed) : static_cast<void*>(&plain);
  const unsigned short request = indexed ? zrstream::kIndexedCollection : zrstream::kReferenceCollection;
  const unsigned short result = indexed ? zrstream::kIndexedCollectionResult : zrstream::kCollectionResult;
  const int read = codec->StreamR(request, member, &operation);
  // Every entry read took at least its reference's 14 bytes of the body.
  if (uint64_t{collection.GetCount()} * 14 > length) std::abort();
  if (job->length > length) std::abort();
  CheckKeys(collection);
  if (read == 0) {
    if ((selector & 4) != 0)
      for (uint32_t i = 0; i < collection.GetCount(); i += 2) collection.ExecElement(i)->SetPreErrCode(-4108);
    codec->StreamR(result, member, &operation);
    if (job->length > length) std::abort();
    CheckKeys(collection);
  }
  delete codec;  // the job with it
  root->SetCurrentTransaction(nullptr);
  return 0;
}
