// The identifier-server interfaces, the built-in session over a
// dictionary's own counters and the factory of the module idserver.
#include "zridserver.h"

#include <cstring>
#include <new>
#include <string>

#include "zradmin.h"
#include "zrclassdict.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrsessioncodes.h"

// Supplies class identifiers, counters and a time stamp, either from a session built in here or
// from one made by the module idserver. The factory picks the built-in session on request, or when
// the dictionary has neither an id nor an address; with both it loads the module. The built-in
// session prepares itself in Use, at the first request that needs it. Later requests share the
// counters and the time taken then.
ZrIdServerSessionInterface::ZrIdServerSessionInterface() = default;
ZrIdServerSessionInterface::~ZrIdServerSessionInterface() = default;
ZrIdServerAdminInterface::ZrIdServerAdminInterface() = default;
ZrIdServerAdminInterface::~ZrIdServerAdminInterface() = default;

// ---- The built-in session

ZrLocalIdServerSession::ZrLocalIdServerSession(ZrClassDict* dictionary)
    : dictionary_(dictionary), timeStamp_(ZrDateTime::Null()) {}

ZrLocalIdServerSession::~ZrLocalIdServerSession() = default;

int ZrLocalIdServerSession::Release(ZrIdServerSessionInterface* session) {
  // The session must come from new, and after a call with null this object is gone.
  delete (session != nullptr ? session : this);
  return 0;
}

int ZrLocalIdServerSession::Test() { return 0; }

int ZrLocalIdServerSession::SetCounters(uint32_t c1, uint32_t c2, uint32_t c3) {
  c1_ = c1;
  c2_ = c2;
  c3_ = c3;
  // Keeps Use from reading the dictionary's versions over these values. A first Use still raises
  // c1, so a c1 set to 7 is handed out as 8.
  loaded_ = 1;
  return 0;
}

int ZrLocalIdServerSession::Use() {
  if (loaded_ == 0) {
    ZrAdmin* admin = dictionary_ != nullptr ? dictionary_->GetAdmin() : nullptr;
    if (admin == nullptr) return ERR_ZR_NOT_OPEN;
    unsigned short c3 = 0, c2 = 0, c1 = 0;
    // The arguments run from c3 to c1, the reverse of SetCounters. Only a negative result counts
    // as failure, and loaded_ then stays 0, so the next request tries again.
    int result = admin->GetVersions(c3, c2, c1);
    if (result < 0) return result;
    c1_ = c1;
    c2_ = c2;
    c3_ = c3;
    loaded_ = 1;
  }
  // Done once per session: if the dictionary gives 7, this and later requests see 8 and the same
  // time stamp.
  if (used_ == 0) {
    ++c1_;
    timeStamp_.Now();
    used_ = 1;
  }
  return 0;
}

int ZrLocalIdServerSession::NewClassId(ZrClassId& classId) {
  int result = Use();
  if (result != 0) return result;
  // Can still be null after Use has succeeded, when the counters came from SetCounters.
  if (dictionary_ == nullptr) return ERR_ZR_NOT_OPEN;
  // The argument is both request and result, so the request is copied before the call can
  // overwrite it.
  const ZrClassId asked = classId;
  return dictionary_->NewClassId(classId, asked);
}

// The same class number with the next free version.
int ZrLocalIdServerSession::NextClassId(const ZrClassId& current, ZrClassId& next) {
  int result = Use();
  if (result != 0) return result;
  if (dictionary_ == nullptr) return ERR_ZR_NOT_OPEN;
  return dictionary_->NewClassId(next, current);
}

int ZrLocalIdServerSession::GetTimeStamp(ZrDateTime& time) {
  int result = Use();
  if (result != 0) return result;
  time = timeStamp_;
  return 0;
}

int ZrLocalIdServerSession::GetCounters(uint32_t kind, uint32_t& c1, uint32_t& c2, uint32_t& c3) {
  int result = Use();
  if (result != 0) return result;
  // Counters are raised before they are handed out: with c2 at 4, ZR_IDKIND_C2 gives 5. Both bits
  // raise both counters, and kind 0 just reads.
  if (kind != 0) {
    if ((kind & ZR_IDKIND_C2) != 0) ++c2_;
    if ((kind & ZR_IDKIND_C3) != 0) ++c3_;
  }
  c1 = c1_;
  c2 = c2_;
  c3 = c3_;
  return 0;
}

int ZrLocalIdServerSession::Operation9() { return 0; }
int ZrLocalIdServerSession::Operation10() { return 0; }
int ZrLocalIdServerSession::Operation11() { return 0; }

// ---- The factory

namespace {

void* IdServerEntry(const char* entryName, int& err) {
  DllNameClass name("idserver");
  void* entry = nullptr;
  err = LoadModuleEntry(ZrString(name.GetDllName()), entryName, "ZrIdServerFactory", true, entry, nullptr);
  // Makes null and a nonzero err go together, so callers can test the pointer alone.
  if (err == 0 && entry == nullptr) err = ERR_ZR_COULD_NOT_GET_ENTRY;
  return err == 0 ? entry : nullptr;
}

}  // namespace

ZrIdServerSessionInterface* ZrIdServerFactory::CreateIdServerSession(ZrClassDict* dictionary, unsigned short local,
                                                                     const ZrParameterSet* parameters, int& err) {
  err = 0;
  if (local != 0) return new (std::nothrow) ZrLocalIdServerSession(dictionary);
  ZrString id;
  ZrString address;
  ZrAdmin* admin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
  if (admin != nullptr) admin->GetDictId(id, address);
  if (address.IsEmpty() && id.IsEmpty()) return new (std::nothrow) ZrLocalIdServerSession(dictionary);
  // Past the check above at least one of the two is set; having just one is an error with its own
  // code.
  if (address.IsEmpty()) {
    err = ERR_ZR_ID_WITHOUT_REGISTRY;
    return nullptr;
  }
  if (id.IsEmpty()) {
    err = ERR_ZR_REGISTRY_WITHOUT_ID;
    return nullptr;
  }
  void* entry = IdServerEntry("IdServerSessionFactory", err);
  if (entry == nullptr) return nullptr;
  return reinterpret_cast<ZrIdServerSessionFactoryEntry>(entry)(address, parameters, err);
}

ZrIdServerAdminInterface* ZrIdServerFactory::CreateIdServerAdmin(const ZrString& address,
                                                                 const ZrParameterSet* parameters, ZrString& name,
                                                                 int& err) {
  err = 0;
  const char* text = address.StrGet() != nullptr ? address.StrGet() : "";
  const char* separator = std::strstr(text, "://");
  std::string scheme = separator != nullptr && separator != text ? std::string(text, separator) : std::string();
  if (!scheme.empty() && scheme != "zrsr") {
    err = ERR_ZR_NOT_IMPLEMENTED;
    return nullptr;
  }
  void* entry = IdServerEntry("IdServerAdminFactory", err);
  if (entry == nullptr) return nullptr;
  return reinterpret_cast<ZrIdServerAdminFactoryEntry>(entry)(address, parameters, name, err);
}
