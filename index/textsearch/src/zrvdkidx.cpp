// The full-text index service: settings, the session with the text-search
// engine, the collections directory, opening, creating, closing and
// deleting collections, counting, the operations it does not offer, and
// the mapping of engine results with the service's trace lines.
#include "zrvdkidx.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/zrtxengine.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrindexmp.h"
#include "zrstring.h"
#include "zrwrkque.h"

namespace {

const char* const kSection[] = {"services", "3rdParty", "indexes", "verity", nullptr};
const int kNotImplemented = -2999;
const int kNoIndex = -2020;
// The service's own codes have no row in ZrVdkMapResult, so Map hands them to the caller
// unchanged.
const int ERR_NO_SESSION = -5101;
const int ERR_NO_CONTEXT = -5102;
const int ERR_NO_SPEC = -5103;
const int ERR_NOT_OPEN = -5105;
const uint16_t kOpenFlags = 1087;
// Lets through bits 0x1, 0x4, 0x8 and 0x10, the four that OpenSession can name in its trace. A
// setting of 6 becomes 4.
const uint16_t kThreadMask = 0x1d;

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// Leaves value untouched on failure, so the return value is what separates a missing setting from
// an empty one. OpenSession relies on this to pass null for missing settings.
bool Text(const char* key, std::string& value, const char* const* section = kSection) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  char buffer[1025] = "";
  const char* out = buffer;
  if (config->Get(key, out, const_cast<const char**>(section)) != 0) return false;
  value = buffer;
  return true;
}

// On failure the caller's value stays, which lets callers preset a default.
bool Long(const char* key, int32_t& value) {
  ZrConfigLookup* config = Config();
  return config != nullptr && config->Get(key, value, const_cast<const char**>(kSection)) == 0;
}

bool DebugSwitch() {
  ZrConfigLookup* config = Config();
  const char* section[] = {"debug", nullptr};
  unsigned short value = 0;
  return config != nullptr && config->Get("verity", value, section) == 0 && value != 0;
}

// The settings read once per process.
struct ProcessSettings {
  int32_t maxMemory = 0;
  int32_t maxFiles = 0;
  int32_t threadControl = 4;
  bool traced = false;
};
// The static is initialised by the first caller, and the language makes other threads wait for it.
// Settings that cannot be read keep the defaults above, and later configuration changes are not
// seen by this process.
ProcessSettings& Once() {
  static ProcessSettings settings = [] {
    ProcessSettings s;
    Long("maxMemory", s.maxMemory);
    Long("maxFiles", s.maxFiles);
    Long("VdkThreadControl", s.threadControl);
    s.threadControl &= kThreadMask;
    return s;
  }();
  return settings;
}
// Guards the traced flag, which all services in the process share.
std::mutex onceLock;

// An index name that stays one component below the collections directory.
bool NameIsSafe(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr) return false;
  const std::string n(text);
  // The name becomes the last part of a path that DeleteIndex removes as a tree. "." would name
  // the collections directory itself and ".." its parent, and a separator, refused next, could
  // lead elsewhere.
  if (n.empty() || n == "." || n == "..") return false;
  return n.find_first_of("/\\") == std::string::npos && n.size() == std::strlen(text);
}

std::string NameOf(const ZrString& name) {
  const char* text = name.StrGet();
  return text != nullptr ? text : "";
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates one level only, so the parent must exist. A directory that is already there counts as
// success, but an ordinary file of that name does not.
bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsDirectory(path)); }

// Removes a directory and what it holds (no link is followed).
void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat info;
      // lstat describes a link rather than its target, so a link to a directory goes to unlink and
      // the directory behind it keeps its contents.
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) RemoveTree(child);
      else unlink(child.c_str());
    }
    closedir(dir);
  }
  // rmdir succeeds only on an empty directory; if a child could not be removed, the directory
  // stays and no error is reported.
  rmdir(path.c_str());
}

// A named collection value read as a number; kNoInfo when it is missing.
const long kNoInfo = LONG_MIN;
long InfoNumber(const std::vector<ZrTxInfoValue>& info, const char* name) {
  for (const ZrTxInfoValue& value : info)
    if (value.name == name) return std::strtol(value.value.c_str(), nullptr, 10);
  return kNoInfo;
}

}  // namespace

// Codes without a row come back unchanged, for example -5101. Several engine codes share one
// service code, such as -21 and -2 with -5150, so the mapping cannot be reversed. No mapped code
// is itself a key, so mapping a result twice does no harm.
int ZrVdkMapResult(int result) {
  static const int table[][2] = {
      {1, 5100},      {10, 5101},     {11, 5102},     {12, 5103},     {13, 5104},     {14, 5105},
      {15, 5106},     {16, 5107},     {17, 5108},     {-201, -5176},  {-200, -5002},  {-101, -5168},
      {-100, -5159},  {-92, -5174},   {-91, -5173},   {-90, -5172},   {-80, -5171},   {-40, -5169},
      {-39, -5167},   {-38, -5166},   {-37, -5165},   {-36, -5164},   {-34, -5163},   {-33, -5162},
      {-32, -5161},   {-31, -5160},   {-29, -5158},   {-28, -5157},   {-27, -5156},   {-26, -5155},
      {-25, -5154},   {-24, -5153},   {-23, -2034},   {-22, -2030},   {-21, -5150},   {-2, -5150},
      {-20, -5152},   {-19, -5151},   {-18, -5151},   {-17, -5151},   {-16, -5151},   {-14, -5151},
      {-13, -5151},   {-12, -5151},   {-11, -5151},   {-10, -5151},
  };
  for (const auto& row : table)
    if (row[0] == result) return row[1];
  return result;
}

// Compares case-sensitively against the start of the text, so "Warning" gives 4 through "Warn".
// "Basic" is 1+2+4+8 = 15, and "All" is 63, which leaves out the Debug bit 64. Null, a text
// starting with "No" and unknown words give 0.
uint16_t ZrVdkLevel(const char* text) {
  if (text == nullptr) return 0;
  if (std::strncmp(text, "No", 2) == 0) return 0;
  static const struct {
    const char* word;
    uint16_t bits;
  } words[] = {{"Fatal", 1}, {"Error", 2}, {"Warn", 4},   {"Status", 8}, {"Info", 16},
               {"Verbose", 32}, {"Debug", 64}, {"Basic", 15}, {"All", 63}};
  uint16_t level = 0;
  for (const auto& w : words)
    if (std::strncmp(text, w.word, std::strlen(w.word)) == 0) level |= w.bits;
  return level;
}

// ---- Handles.

ZrVerityIndexSpec::ZrVerityIndexSpec(ZrVerityIndexService* service, const std::string& path)
    : ZrIndexSpec(service, 0), path(path) {}

// Frees the batches with their pending inserts and deletes, but does not close the engine's
// collection; CloseIndex or CloseSession has to do that first. The handle may already be off the
// list, or never have been on it after a failed open, so the list's Delete must accept that.
ZrVerityIndexSpec::~ZrVerityIndexSpec() {
  for (ZrVdkBatch* batch : batches) {
    ZrVdkFreePending(batch->inserts);
    ZrVdkFreePending(batch->deletes);
    delete batch;
  }
  if (service_ != nullptr) service_->GetOpenIndexes().Delete(this);
}

// Matches by the address of the transaction resource, not by its content. The batch stays owned by
// the handle.
ZrVdkBatch* ZrVerityIndexSpec::FindBatch(ZrTransactionResource* key) {
  for (ZrVdkBatch* batch : batches)
    if (batch->key == key) return batch;
  return nullptr;
}

// Frees the batch as well as unlisting it, so a pointer obtained from FindBatch is dead
// afterwards. An unknown key is ignored. The return directly after erase matters, since the
// iterator is no longer valid.
void ZrVerityIndexSpec::DropBatch(ZrTransactionResource* key) {
  for (auto it = batches.begin(); it != batches.end(); ++it) {
    if ((*it)->key != key) continue;
    ZrVdkFreePending((*it)->inserts);
    ZrVdkFreePending((*it)->deletes);
    delete *it;
    batches.erase(it);
    return;
  }
}

// ---- The service.

ZrVerityIndexService::ZrVerityIndexService() : ZrVerityIndexService(ZrDefaultTextEngine()) {}

ZrVerityIndexService::ZrVerityIndexService(ZrTextEngine* engine) : engine_(engine) {
  gateway_.service = this;
  debug_ = DebugSwitch();
  int32_t squeeze = 10;
  // A negative setting becomes 0, because converting -1 directly would give 4294967295. Without a
  // setting the member keeps its initial value.
  if (Long("maxSqueeze", squeeze)) maxSqueeze_ = squeeze < 0 ? 0 : static_cast<uint32_t>(squeeze);
}

ZrVerityIndexService::~ZrVerityIndexService() {
  // Must run before the handles are deleted: it walks the open list to zero their collection
  // numbers.
  CloseSession(nullptr);
  // The handles leave the list as they go.
  while (ZrIndexSpec* spec = openIndexes_.At(0)) {
    openIndexes_.Delete(spec);
    delete spec;
  }
}

void ZrVerityIndexService::Print(const std::string& line) const {
  smp_io* console = GetConsole();
  if (console != nullptr) *console << line.c_str() << "\n";
}

// Stores the raw engine code on the base and returns the mapped one. With debugging on, -20 from
// CloseIndex is traced as "VerityIndexService::CloseIndex 3 -20 --> -5152"; the raw code is left
// out when both are equal. A result of 0 does not touch the last error.
int ZrVerityIndexService::Map(const char* operation, int result) const {
  const int mapped = result == 0 ? 0 : ZrVdkMapResult(result);
  if (result != 0) const_cast<ZrVerityIndexService*>(this)->SetLastErrorOnBase(result);
  if (debug_) {
    std::string line = std::string("VerityIndexService::") + operation;
    if (mapped != result) line += " " + std::to_string(result);
    line += " --> " + std::to_string(mapped);
    Print(line);
  }
  return mapped;
}

// The engine passes back the userData set in OpenSession as self. A message prints only if it
// shares a bit with the mask: with 15, level 4 prints and level 16 is dropped.
void ZrVerityIndexService::Message(void* self, const ZrTxMessage& message) {
  auto* service = static_cast<ZrVerityIndexService*>(self);
  if ((message.level & service->levelMask_) == 0) return;
  service->Print(std::string("Verity : ") + (message.text != nullptr ? message.text : "") + " --> " +
                 std::to_string(message.number));
}

// Returns the handle exactly when result is 0. A null spec fails the cast and gives ERR_NO_SPEC,
// and a missing session is reported ahead of a closed index.
ZrVerityIndexSpec* ZrVerityIndexService::Check(const ZrIndexSpec* spec, int& result) const {
  result = 0;
  auto* own = dynamic_cast<ZrVerityIndexSpec*>(const_cast<ZrIndexSpec*>(spec));
  if (own == nullptr) result = ERR_NO_SPEC;
  else if (session_ == 0) result = ERR_NO_SESSION;
  else if (!IsIndexOpen(own)) result = ERR_NOT_OPEN;
  return result == 0 ? own : nullptr;
}

// Being listed is not enough: CloseSession leaves handles on the list with collection 0, and these
// count as closed.
unsigned short ZrVerityIndexService::IsIndexOpen(const ZrIndexSpec* spec) const {
  auto* own = dynamic_cast<const ZrVerityIndexSpec*>(spec);
  if (own == nullptr || own->collection == 0) return 0;
  auto& list = const_cast<ZrIndexSpecList&>(openIndexes_);
  for (uint32_t i = 0; i < list.GetCount(); ++i)
    if (list.At(i) == own) return 1;
  return 0;
}

// Collects the settings, creates and checks the engine session, picks the collections directory,
// then sets up the gateway and the work queue. A call during an open session only replaces the
// base and succeeds, without reading the settings again.
int ZrVerityIndexService::OpenSession(ZrIndexSessionContext* context) {
  if (context == nullptr || context->base == nullptr) return Map("OpenSession 1", ERR_NO_CONTEXT);
  base_ = context->base;
  if (session_ != 0) return Map("OpenSession 2", 0);
  debug_ = DebugSwitch();

  std::string home, topicSet, outLevel, logLevel, logFile, startupKB, dateIn, dateOut, locale, charMap;
  if (!Text("home", home)) {
    const char* env = std::getenv("VDKHOME");
    home = env != nullptr ? env : "";
  }
  const bool hasTopics = Text("topicSet", topicSet);
  Text("outLevel", outLevel);
  const bool hasLog = Text("logLevel", logLevel);
  Text("logFile", logFile);
  const bool hasStartup = Text("startupKB", startupKB);
  const bool hasDateIn = Text("dateInputFormat", dateIn);
  const bool hasDateOut = Text("dateOutputFormat", dateOut);
  const bool hasLocale = Text("internalLocale", locale);
  const bool hasCharMap = Text("charMapDriver", charMap);
  ProcessSettings& once = Once();

  // The record holds bare pointers into the local strings above, so these must live until
  // CreateSession returns. A null pointer marks a setting that is absent.
  ZrTxSessionRecord record;
  record.home = home.c_str();
  record.topicSet = hasTopics ? topicSet.c_str() : nullptr;
  record.maxFiles = static_cast<uint16_t>(once.maxFiles);
  record.maxMemory = once.maxMemory;
  record.dateInputFormat = hasDateIn ? dateIn.c_str() : nullptr;
  record.dateOutputFormat = hasDateOut ? dateOut.c_str() : nullptr;
  record.message = &ZrVerityIndexService::Message;
  record.userData = this;
  // Set before CreateSession, because the engine may already call Message while it creates the
  // session.
  levelMask_ = outLevel.empty() ? 0 : ZrVdkLevel(outLevel.c_str());
  record.outLevel = levelMask_;
  record.logLevel = hasLog ? ZrVdkLevel(logLevel.c_str()) : 0;
  record.logFile = record.logLevel != 0 && !logFile.empty() ? logFile.c_str() : nullptr;
  record.startupKB = hasStartup ? startupKB.c_str() : nullptr;
  record.internalLocale = hasLocale ? locale.c_str() : nullptr;
  record.charMapDriver = hasCharMap ? charMap.c_str() : nullptr;
  record.threadFlags = static_cast<uint16_t>(once.threadControl);
  if (debug_) {
    // Held while traced is tested and set, so the thread control line appears once per process
    // even when services open sessions at the same time.
    std::lock_guard<std::mutex> hold(onceLock);
    if (!once.traced) {
      once.traced = true;
      std::string line = "VerityIndexService : threadControl initialized with: (";
      const int flags = once.threadControl;
      if (flags & 0x1) line += "VdkThread_InitOS ";
      if (flags & 0x4) line += "VdkThread_ReentrantAPI ";
      if (flags & 0x8) line += "VdkThread_SelfService ";
      if (flags & 0x10) line += "VdkThread_MTHot ";
      if ((flags & kThreadMask) == 0) line += "none multi-threading";
      line += ") -->" + std::to_string(flags);
      Print(line);
    }
  }

  uint32_t session = 0;
  int result = engine_->CreateSession(record, session);
  if (result != 0) {
    // An engine error may still come with a session number; it is freed here because session_ is
    // not set yet and CloseSession would not find it.
    if (session != 0) engine_->FreeSession(session);
    return Map("OpenSession 2", result);
  }
  ZrTxSessionInfo info;
  result = engine_->SessionInfo(session, info);
  // An engine older than the version compiled against is refused, while a newer one is accepted.
  if (result == 0 && info.version < ZR_VDK_VERSION) result = ERR_ZR_VDK_VERSION;
  if (result == 0 && debug_) {
    char compiled[64], using_[64];
    std::snprintf(compiled, sizeof compiled, "0x%x (patch 0x%x)", ZR_VDK_VERSION, 0);
    std::snprintf(using_, sizeof using_, "0x%x (patch 0x%x)", info.version, info.patch);
    Print(std::string("VerityIndexService : compiled=") + compiled + " using=" + using_);
    Print("VerityIndexService : vdkhome=" + (info.home.empty() ? std::string("NONE") : info.home));
    Print("VerityIndexService : topics =" + (info.topicSet.empty() ? std::string("NONE") : info.topicSet));
  }
  if (result != 0) {
    engine_->FreeSession(session);
    return Map("OpenSession 2", result);
  }

  // The collections directory: <dir>/verity/<base>.<ext>, made when missing.
  const std::string physical = NameOf(base_->GetPhysicalName());
  // The physical name itself serves as the collections directory if it is a directory, and also as
  // the fallback when the one below cannot be made.
  collections_ = physical;
  if (!IsDirectory(physical)) {
    const size_t slash = physical.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : physical.substr(0, slash);
    const std::string file = slash == std::string::npos ? physical : physical.substr(slash + 1);
    // "/data/app.db" leads to "/data/verity/app.db", "app.db" to "verity/app.db" and "/app.db" to
    // "/verity/app.db". The slash test keeps the last two apart, since the directory part is empty
    // in both.
    const std::string verity = (directory.empty() && slash == std::string::npos ? std::string() : directory + "/") + "verity";
    if (!file.empty() && MakeDirectory(verity) && MakeDirectory(verity + "/" + file)) collections_ = verity + "/" + file;
  }

  gateway_.session = session;
  // Set before the remaining steps so that CloseSession can undo the session if the gateway or the
  // queue fails.
  session_ = session;
  result = DefineGatewayOn(session);
  if (result == 0) {
    queue_ = ZrWorkQueue::Create(1, this);
    if (queue_ == nullptr) result = -2030;
  }
  if (result != 0) {
    CloseSession(nullptr);
  }
  return Map("OpenSession 2", result);
}

// Resets the state even when the engine reports an error. Handles are not deleted, since callers
// may still hold them. Without a session, ERR_NO_SESSION is returned with no trace and no change
// to the last error.
int ZrVerityIndexService::CloseSession(ZrIndexSessionContext*) {
  int result = ERR_NO_SESSION;
  if (session_ != 0) {
    // The queue is released while the engine session still exists.
    if (queue_ != nullptr) queue_->Release();
    queue_ = nullptr;
    result = engine_->FreeSession(session_);
    for (uint32_t i = 0; i < openIndexes_.GetCount(); ++i) {
      auto* own = dynamic_cast<ZrVerityIndexSpec*>(openIndexes_.At(i));
      // With 0 here, a later CloseIndex under a new session frees only the handle and does not
      // pass a stale number to the engine.
      if (own != nullptr) own->collection = 0;  // the engine closed it with the session
    }
  }
  session_ = 0;
  gateway_ = ZrVdkGatewayState();
  // The assignment above cleared the whole gateway state, including the pointer back to this
  // service.
  gateway_.service = this;
  return result == ERR_NO_SESSION ? result : Map("CloseSession", result);
}

// Shared path of CreateIndex, OpenIndex and DeleteIndex by name. On success the handle is on the
// open list and in spec; if the engine cannot open the collection, the handle is deleted and spec
// stays null.
int ZrVerityIndexService::OpenOrCreate(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec,
                                       bool create, bool rebuild) {
  spec = nullptr;
  const char* operation = create ? "CreateIndex" : "OpenIndex";
  if (!NameIsSafe(name)) return Map(operation, ERR_NO_SPEC);
  if (session_ == 0) return Map(operation, ERR_NO_SESSION);
  const std::string index = NameOf(name);
  auto* own = new (std::nothrow) ZrVerityIndexSpec(this, collections_ + "/" + index);
  if (own == nullptr) return Map(operation, -2030);
  std::string style, mode;
  const std::string logical = NameOf(base_->GetLogicalName());
  // Settings are looked up for each index below its database's logical name. The style is read
  // only for a create.
  const char* section[] = {"databases", logical.c_str(), "indexes", index.c_str(), nullptr};
  const bool hasStyle = create && Text("style", style, section);
  const bool hasMode = Text("mode", mode, section);
  ZrTxOpenRecord record;
  record.path = own->path.c_str();
  record.style = hasStyle ? style.c_str() : nullptr;
  record.mode = hasMode ? mode.c_str() : nullptr;
  record.create = create;
  record.flags = kOpenFlags;
  uint32_t collection = 0;
  int result = engine_->OpenCollection(session_, record, collection);
  if (result != 0) {
    if (collection != 0) engine_->CloseCollection(collection);
    delete own;
    // A failed open is reported as -2020 whatever the engine's reason was; a create keeps the
    // engine's code, apart from the one translated next.
    if (!create) result = kNoIndex;
    else if (result == ZR_TX_NOT_AVAILABLE) result = ERR_ZR_VDK_NOT_AVAILABLE;
    return Map(operation, result);
  }
  own->collection = collection;
  openIndexes_.Append(own);
  spec = own;
  // Rebuilding modes start a collection afresh unless its description
  // keeps it (flag bit 1).
  const bool keep = context != nullptr && context->path != nullptr && (context->path->GetFlags() & 0x1) != 0;
  // Applies to running modes with bit 0x2 or 0x4, and a null context counts as not keeping. In
  // these modes DeleteIndex does not close the handle, so spec remains usable for the caller.
  if (rebuild && (base_->GetRunningMode() & 0x6) != 0 && !keep) result = DeleteIndex(spec);
  return Map(operation, result);
}

int ZrVerityIndexService::CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) {
  return OpenOrCreate(name, context, spec, true, true);
}

int ZrVerityIndexService::OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) {
  return OpenOrCreate(name, context, spec, false, true);
}

// A nonzero forUpdate returns success without touching anything. Otherwise the index is opened
// first, because the purge needs a collection number.
int ZrVerityIndexService::DeleteIndex(const ZrString& name, unsigned short forUpdate) {
  if (forUpdate != 0) return 0;
  if (!NameIsSafe(name)) return Map("DeleteIndex 1", ERR_NO_SPEC);
  ZrIndexSpec* spec = nullptr;
  // Rebuild is off, so that opening does not already purge the collection in a rebuilding mode.
  int result = OpenOrCreate(name, nullptr, spec, false, false);
  if (result != 0) return result;
  return DeleteIndex(spec);
}

int ZrVerityIndexService::DeleteIndex(ZrIndexSpec*& spec) {
  if (session_ == 0) return Map("DeleteIndex 2", ERR_NO_SESSION);
  auto* own = dynamic_cast<ZrVerityIndexSpec*>(spec);
  if (own == nullptr || !IsIndexOpen(own)) return Map("DeleteIndex 2", ERR_NOT_OPEN);
  // Copied because CloseIndex deletes the handle, while the path is still needed to remove the
  // directory.
  const std::string path = own->path;
  const int purge = engine_->Purge(session_, own->collection, ZR_TX_PURGE_ALL);
  uint32_t removal = 0;
  engine_->BeginRemoval(session_, path.c_str(), removal);
  // Outside the rebuilding modes the handle is closed and spec becomes null. A failed close ends
  // the removal and returns before the directory is touched.
  if ((base_->GetRunningMode() & 0x6) == 0) {
    int closed = CloseIndex(spec);
    if (closed != 0) {
      if (removal != 0) engine_->EndRemoval(removal);
      return closed;
    }
  }
  if (removal != 0) engine_->EndRemoval(removal);
  if (IsDirectory(path)) RemoveTree(path);
  // The purge result is reported last, so a failed purge does not stop the directory from being
  // removed.
  return Map("DeleteIndex 2", purge);
}

// Once session and type are checked, the handle is deleted and spec cleared even if the engine
// reports an error, so the call must not be repeated. Without a session the handle is kept.
int ZrVerityIndexService::CloseIndex(ZrIndexSpec*& spec) {
  if (spec == nullptr) return Map("CloseIndex 1", ERR_NO_SPEC);
  if (session_ == 0) return Map("CloseIndex 2", ERR_NO_SESSION);
  auto* own = dynamic_cast<ZrVerityIndexSpec*>(spec);
  if (own == nullptr) return Map("CloseIndex 1", ERR_NO_SPEC);
  openIndexes_.Delete(own);
  const int result = own->collection != 0 ? engine_->CloseCollection(own->collection) : 0;
  delete own;
  spec = nullptr;
  return Map("CloseIndex 3", result);
}

int ZrVerityIndexService::IsIndexChanged(const ZrString&, ZrIndexUpdateContext*, unsigned short& changed) {
  changed = 0;
  return Map("IsIndexChanged", kNotImplemented);
}

// Returns the raw engine code; mapping it is left to the caller.
int ZrVerityIndexService::Squeeze(uint32_t collection) const {
  return engine_->Squeeze(session_, collection, ZR_TX_SQUEEZE);
}

int ZrVerityIndexService::SqueezeSubmitted(uint32_t collection, bool counting,
                                           std::vector<ZrTxInfoValue>& info) const {
  // The counter is the service's, the squeeze the collection's: a count
  // of another collection may have reset it since this one had documents
  // submitted, which the engine still holds unsqueezed.
  int result = engine_->CollectionInfo(collection, info);
  const bool counted = counting && sinceSqueeze_.load() != 0;
  if (result == 0 && (counted || InfoNumber(info, "VdkNumberPending") > 0)) {
    result = Squeeze(collection);
    if (result == 0) {
      sinceSqueeze_ = 0;
      result = engine_->CollectionInfo(collection, info);
    }
  }
  return result;
}

int ZrVerityIndexService::GetNum(const ZrIndexSpec* spec) const {
  int result = 0;
  ZrVerityIndexSpec* own = Check(spec, result);
  if (own == nullptr) {
    Map("GetNum failed", result);
    return 0;
  }
  std::vector<ZrTxInfoValue> info;
  result = SqueezeSubmitted(own->collection, true, info);
  if (result == 0) {
    long count = InfoNumber(info, "VdkNumberDocuments");
    if (count != kNoInfo) {
      if (count < 0) count &= 0x3FFFFFFF;
      if (count == 0) count = 10;
      Map("GetNum", 0);
      return static_cast<int>(count);
    }
    result = ERR_ZR_VDK_INTERNAL;
  }
  Map("GetNum failed", result);
  return 0;
}

// The code -2999 is only recorded and traced. The caller gets 0 with a null status and must test
// the pointer.
int ZrVerityIndexService::GetStatus(const ZrIndexSpec*, unsigned short, ZrIndexStatus*& status,
                                    ZrIndexStatusRequest*) const {
  status = nullptr;
  Map("GetStatus", kNotImplemented);
  return 0;
}

// Unlike GetStatus, this returns the code, so the caller sees the refusal directly.
int ZrVerityIndexService::SearchKey(const ZrIndexSpec*, const ZrIndexDataStream*, ZrRef&) {
  return Map("SearchKey", kNotImplemented);
}

int ZrVerityIndexService::SearchData(const ZrIndexSpec*, const ZrIndexDataStream*, const ZrRef&) {
  return Map("SearchData", kNotImplemented);
}

// Returns 0 with an estimate of 1.0, so the caller gets a usable number even though nothing was
// evaluated.
int ZrVerityIndexService::EvaluateIndex(const ZrIndexSpec*, ZrEvalIndexSpec*, float& estimate) {
  estimate = 1.0f;
  Map("EvaluateIndex", kNotImplemented);
  return 0;
}

// Reports success to the caller, although -2999 is left as the last error on the base.
int ZrVerityIndexService::Flush() {
  Map("Flush", kNotImplemented);
  return 0;
}

int ZrVerityIndexService::DeleteKeys(ZrIndexSpec*, ZrIndexDataStreamContainer&) {
  return Map("DeleteKeys", kNotImplemented);
}

int ZrVerityIndexService::FindKeys(ZrIndexDataStreamContainer&) { return Map("FindKeys", kNotImplemented); }

// The container is set to null before the refusal, so the caller is not left with an uninitialised
// pointer.
int ZrVerityIndexService::MakeDataContainer(const ZrIndexSpec*, ZrIndexDataStreamContainer*& container) {
  container = nullptr;
  return Map("MakeDataContainer", kNotImplemented);
}
