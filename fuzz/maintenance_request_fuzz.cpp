// libFuzzer target of the request bodies that name classes and files on
// the server: the first input byte selects the reader, the rest is a
// received body. Selector 0 reads DescribeClass's class id and name;
// any other selector reads a string and checks it as the name of a
// database or file that an ordinary connection gives: it is refused
// exactly when it is absolute or holds a ".." component, and a superuser
// connection is never refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzjob.h"
#include "zrdescribeclass.h"
#include "zrmaintenance.h"
#include "zrobjid.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

class Partner : public ZrCommPartner {
 public:
  uint16_t ServerVersion() override { return 0xFFFF; }
  ZrBase* GetBase() override { return nullptr; }
};

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

bool Outside(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  size_t start = 0;
  for (size_t at = 0; at <= name.size(); ++at) {
    if (at == name.size() || name[at] == '/' || name[at] == '\\') {
      if (name.compare(start, at - start, "..") == 0 && at - start == 2) return true;
      start = at + 1;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  const uint8_t selector = data[0];
  Partner partner;
  auto* codec = new ZrZarnComJob(ReceivedBody(data + 1, static_cast<uint32_t>(size - 1)), &typeMgr(), &partner);
  if (selector == 0) {
    ZrClassId id;
    ZrString name;
    if (ZrGetDescribeClassRequest(codec, id, name) == 0 && static_cast<size_t>(name.Len()) > size) std::abort();
  } else {
    ZrString name;
    if (codec->GetData(&name, kZrTypeString, 1) == 0) {
      const std::string text = name.StrGet() != nullptr ? name.StrGet() : "";
      if ((ZrCheckMaintenanceName(name, false) != 0) != Outside(text)) std::abort();
      if (ZrCheckMaintenanceName(name, true) != 0) std::abort();
    }
  }
  delete codec;  // the job with it
  return 0;
}
