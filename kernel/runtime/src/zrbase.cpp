// The process root pointer of every session, the parts of a session that
// the process root drives, and the mapping of server and logical names
// through the process configuration.
#include "zrbase.h"

#include <cstring>
#include <new>

#include "zrbaseimpl.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"

ZrRoot*& ZrBase::ZARN() {
  static ZrRoot* root = nullptr;
  return root;
}

ZrBase::ZrBase() : clientName_("client"), baseImpl_(new (std::nothrow) ZrBaseImpl(this)) {}

ZrBase::~ZrBase() { delete baseImpl_; }

int ZrBase::Connect(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrBase::OpenBase(const ZrString&, unsigned short, ZrClassDict*, unsigned short,
                     ZrBaseReConnectContext*, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrBase::Close() { return ERR_ZR_NOT_IMPLEMENTED; }

unsigned short ZrBase::IsWorkspace() { return 0; }
unsigned short ZrBase::IsDictionary() { return 0; }
unsigned short ZrBase::IsMasterDict() { return 0; }
ZrWorkspace* ZrBase::cast2ZrWorkspace() { return nullptr; }
ZrClassDict* ZrBase::cast2ZrClassDict() { return nullptr; }
ZrMasterDict* ZrBase::cast2ZrMasterDict() { return nullptr; }

int ZrBase::Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                 unsigned short openDictWithFactory) {
  return OpenBase(name, openMode, dictionary, openDictWithFactory, nullptr, nullptr);
}

int ZrBase::Disconnect() {
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (state_ == ZrBaseOpened) Close();
  state_ = ZrBaseUnconnected;
  commMode_ = ZrCommNone;
  physicalServer_ = "";
  return 0;
}

int ZrBase::DeleteUnusedChildren(short& count) {
  count = 0;
  return 0;
}

// ---- Name mapping

namespace {

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// The string key of a section path; false when absent (or no configuration).
bool GetText(const char* key, const char* const* path, ZrString& value) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  char buffer[1025] = "";
  const char* text = buffer;
  if (config->Get(key, text, const_cast<const char**>(path)) != 0) return false;
  value = buffer;
  return true;
}

bool GetFlag(const char* key, const char* const* path, unsigned short& value) {
  ZrConfigLookup* config = Config();
  return config != nullptr && config->Get(key, value, const_cast<const char**>(path)) == 0;
}

const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

bool IsAbsolute(const ZrString& path) {
  const char* text = Text(path);
  return text[0] == '/' || text[0] == '\\';
}

}  // namespace

void _ZrBaseMapServerToPhysical(const ZrString& server, ZrString& physical, ZrString& qualified) {
  if (server.IsEmpty()) {
    physical = "LOCAL";
    qualified = "LOCAL";
    return;
  }
  const char* path[] = {"servers", Text(server), nullptr};
  ZrString mapped;
  physical = GetText("name", path, mapped) ? mapped : server;
  if (physical.IsEmpty()) {
    physical = "LOCAL";
    qualified = "LOCAL";
    return;
  }
  qualified = physical;
  ZrString service;
  if (GetText("service", path, service) && !service.IsEmpty()) {
    qualified << ":";
    qualified << service;
  }
}

void _ZrBaseMapLogicalToPhysical(const ZrString& logical, ZrString& name, ZrString& physical,
                                 ZrCommMode mode, int flags, const ZrString& protocol) {
  ZrString result = logical;
  const char* databases[] = {"databases", Text(logical), nullptr};
  const char* schemata[] = {"schemata", Text(logical), nullptr};
  bool dictionary = (flags & ZR_MAP_DICTIONARY) != 0;
  bool mapping = true;
  if (mode == ZrCommRemote) {
    unsigned short enabled = std::strcmp(Text(protocol), "ZARN") == 0 ? 0 : 1;
    if (!(dictionary && GetFlag("enableClientMapping", schemata, enabled)) &&
        !GetFlag("enableClientMapping", databases, enabled))
      GetFlag("enableClientMapping", nullptr, enabled);
    mapping = enabled != 0;
  }
  if (mapping) {
    ZrString mapped;
    if ((dictionary && GetText("name", schemata, mapped)) || GetText("name", databases, mapped))
      result = mapped;
    ZrString prefix;
    if ((flags & ZR_MAP_NO_DEFAULT_PATH) == 0 && !IsAbsolute(result) &&
        GetText("defaultDatabasePath", nullptr, prefix) && !prefix.IsEmpty()) {
      prefix << "/";
      prefix << result;
      result = prefix;
    }
  }
  name = result;
  physical = result;
}
