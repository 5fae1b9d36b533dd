// The configuration of a process: lookups through the transient tree and
// the source trees (newest first), variable substitution with its bounds on
// nesting, count and length, the trace of lookups, writing into the
// transient tree, the list of source trees, update, commit, dump, the walk
// over every section, the parameter sets named in a section, and the
// section path syntax.
#include "zrconfig.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "zrcfgfile.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zrlists.h"
#include "zrloadmod.h"
#include "zrparset.h"
#include "zrrwmutex.h"
#include "zrstream.h"

namespace {

// A traced lookup writes one line to the process console. "config" of
// section "debug" switches tracing on; "debugConfig" adds the lookups of
// section "debug" itself. Every base open reads them again while other
// threads look keys up.
std::atomic<bool> traceConfig{false};
std::atomic<bool> traceDebugConfig{false};

const int kMostPathNames = 31;
const int kMostCopied = 1024;
// Variables referring to variables are substituted this deep, and at most
// this many times in one lookup; a reference met deeper or later is
// replaced by nothing.
const int kMostSubstitutionDepth = 16;
const int kMostSubstitutions = 256;
// The characters a value holds: an expansion stops here, the value cut.
const size_t kMostValueCharacters = kZrStringMaxSize - 1;

const uint32_t kNoTimeLimit = 0xFFFFFFFF;

// Counts the names before the empty string that ends a path. A null path has length 0, the top
// level; a path without its end would be read past its array.
int PathLength(const ZrString* path) {
  int n = 0;
  while (path != nullptr && !path[n].IsEmpty()) ++n;
  return n;
}

std::string PathText(const ZrString* path) {
  std::string text;
  for (int i = 0; i < PathLength(path); ++i) {
    if (i > 0) text += "\\";
    text += path[i].StrGet();
  }
  return text;
}

// Asked before Trace, so that an untraced lookup builds no text. Lookups in section "debug" need
// both switches, the others only the first.
bool Traced(const ZrString* path) {
  if (!traceConfig || GetConsole() == nullptr) return false;
  return traceDebugConfig || PathLength(path) == 0 || !path[0].EqualsIgnoreLanguage(ZrString("debug"));
}

// On a miss the lookup has left the caller's value alone, so the value printed after "(default)"
// is the caller's default.
void Trace(const ZrString* path, const ZrString& key, bool found, const std::string& value) {
  smp_io* console = GetConsole();
  std::string line = "[" + PathText(path) + "] " + key.StrGet() + (found ? " --> " : " (default) ") + value;
  *console << line.c_str() << endl;
}

// A path of C strings as a path of ZrStrings ended by an empty one; not
// valid for more than 31 names. A short path (the common one or two
// section names) takes no heap and makes only the strings it holds.
class NamePath {
 public:
  // Null names give an empty, valid path. With 3 names short_ is used and its fourth string stays
  // empty as the end; with 4 names long_ gets 5 strings. A 32nd name makes the constructor return
  // with path_ still null, which Valid reports.
  explicit NamePath(const char** names) {
    int n = 0;
    for (; names != nullptr && names[n] != nullptr; ++n)
      if (n == kMostPathNames) return;
    ZrString* path = short_;
    if (n > kShortNames) {
      long_.resize(static_cast<size_t>(n) + 1);
      path = long_.data();
    }
    for (int i = 0; i < n; ++i) path[i] = names[i];
    path_ = path;
  }
  // path_ may point into the object's own short_, so a copy would refer to the strings of the
  // original.
  NamePath(const NamePath&) = delete;
  NamePath& operator=(const NamePath&) = delete;
  bool Valid() const { return path_ != nullptr; }
  const ZrString* Path() const { return path_; }

 private:
  static constexpr int kShortNames = 3;
  ZrString short_[kShortNames + 1];
  std::vector<ZrString> long_;
  const ZrString* path_ = nullptr;
};

// Read and write locks of a configuration for a scope.
class Reading {
 public:
  explicit Reading(const ZrConfig* config) : config_(config) { config_->BeginReading(); }
  ~Reading() { config_->EndReading(); }

 private:
  const ZrConfig* config_;
};

// Leaving this scope also notes a module change, whether or not anything was written, because
// EndWriting does so.
class Writing {
 public:
  explicit Writing(const ZrConfig* config) : config_(config) { config_->BeginWriting(); }
  ~Writing() { config_->EndWriting(); }

 private:
  const ZrConfig* config_;
};

// Emptied at each call, because callers receive a reference they can write through and the next
// one must find no name again.
ZrString& NoName() {
  static ZrString empty;
  empty = ZrString();
  return empty;
}

}  // namespace

// ---- Construction

ZrConfig::ZrConfig()
    : mutex_(ZrRW_Mutex::Make(nullptr)), transient_(new ZrConfigMemoryTree(nullptr, this)), flags_(kFallBack) {}

// The trace switches are read last, since their keys are looked up in the tree that was just
// linked.
ZrConfig::ZrConfig(const ZrString& fileName)
    : mutex_(ZrRW_Mutex::Make(nullptr)), transient_(new ZrConfigMemoryTree(nullptr, this)), flags_(0) {
  MakeConfigTree(new ZrConfigFileSource(fileName, ZrString("."), 0));
  ReadTraceSwitches();
}

// Linked trees belong to the configuration and are deleted with their sources' list entry already
// taken out. The write lock is given back before the mutex is deleted, as EndWriting still uses
// it.
ZrConfig::~ZrConfig() {
  BeginWriting();
  delete transient_;
  transient_ = nullptr;
  while (ZrConfigTree* tree = firstTree_) {
    firstTree_ = tree->next_;
    delete tree;
  }
  EndWriting();
  delete mutex_;
}

// Without a mutex the four lock methods take no lock, and the configuration works unguarded.
// Methods that hold the write lock call others that lock again, as Update does through
// ReadTraceSwitches, so the mutex has to let its holder enter once more.
void ZrConfig::BeginReading() const {
  if (mutex_ != nullptr) mutex_->StartRW(0, kNoTimeLimit);
}
void ZrConfig::EndReading() const {
  if (mutex_ != nullptr) mutex_->EndRW(0);
}
void ZrConfig::BeginWriting() const {
  if (mutex_ != nullptr) mutex_->StartRW(1, kNoTimeLimit);
}
void ZrConfig::EndWriting() const {
  // A written key may name a module that could not be loaded before.
  ZrNoteModuleChange();
  if (mutex_ != nullptr) mutex_->EndRW(1);
}

// Both switches go off first, so that the two lookups below are not traced. They are set only
// after both reads, and a missing key leaves its switch at 0.
void ZrConfig::ReadTraceSwitches() {
  traceConfig = false;
  traceDebugConfig = false;
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  unsigned short config = 0, debugConfig = 0;
  Get(ZrString("config"), config, debug);
  Get(ZrString("debugConfig"), debugConfig, debug);
  traceConfig = config != 0;
  traceDebugConfig = debugConfig != 0;
}

// ---- Lookups

int ZrConfig::GetString(const ZrString& key, ZrString& value, const ZrString* path, int depth, int& substitutions) {
  ZrString found;
  // The read lock ends with LookUp. Substitution runs outside it and takes it anew for each
  // variable, so one expansion can see changes made between its lookups.
  int result = LookUp(key, found, path);
  if (result == 0) {
    // Substitute and GetString call each other, one level deeper for each variable inside a
    // variable. `value` is assigned only on success, which keeps the caller's default on a miss.
    Substitute(found, depth, substitutions);
    value = found;
  }
  if (Traced(path)) Trace(path, key, result == 0, value.StrGet());
  return result;
}

// Copies the text piece by piece into `done`, with `at` behind the last reference handled. For
// "a$(x)b" with x set to 1, `done` grows from "a" to "a1", `at` is 5, and the tail makes it "a1b".
void ZrConfig::Substitute(ZrString& value, int depth, int& substitutions) {
  std::string text = value.StrGet();
  std::string done;
  size_t at = 0;
  for (;;) {
    size_t dollar = text.find("$(", at);
    if (dollar == std::string::npos) break;
    // The first ")" closes the reference, so references do not nest within a name: "$($(x))" asks
    // for the variable "$(x" and keeps the last ")" as text.
    size_t close = text.find(')', dollar + 2);
    if (close == std::string::npos) break;  // the rest stays as it is
    done += text.substr(at, dollar - at);
    at = close + 1;
    if (done.size() >= kMostValueCharacters) break;
    // The depth ends a variable that refers to itself: "$(a)" with a set to "$(a)" is looked up 16
    // times and becomes empty. The count is shared by all levels of one lookup and bounds
    // variables with several references each, whose number would otherwise multiply at every
    // level.
    if (depth < kMostSubstitutionDepth && substitutions < kMostSubstitutions) {
      ++substitutions;
      const ZrString variables[] = {ZrString("variables"), ZrString()};
      ZrString name(text.substr(dollar + 2, close - dollar - 2).c_str());
      ZrString replacement;
      // A variable that is not found adds nothing, so its reference vanishes from the text.
      if (GetString(name, replacement, variables, depth + 1, substitutions) == 0) done += replacement.StrGet();
    }
  }
  // `at` moves only past a complete reference, so 0 means there was none and the value keeps its
  // original string.
  if (at == 0) return;  // nothing replaced
  if (done.size() < kMostValueCharacters) done += text.substr(at);
  // Cut here, so that the string never meets its own limit.
  if (done.size() > kMostValueCharacters) done.resize(kMostValueCharacters);
  value = ZrString(done.c_str());
}

// Each outer lookup starts with its own count of substitutions; nested ones receive it by
// reference.
int ZrConfig::Get(const ZrString& key, ZrString& value, const ZrString* path) {
  int substitutions = 0;
  return GetString(key, value, path, 0, substitutions);
}

// The transient tree overrides the source trees, and among these the newest wins because Link puts
// it first. Only a missing key moves the search on: another error from a tree ends it and is
// returned, even if an older tree holds the key.
template <typename Value>
int ZrConfig::LookUp(const ZrString& key, Value& value, const ZrString* path) {
  Reading lock(this);
  int result = transient_->Get(key, value, path);
  for (ZrConfigTree* tree = firstTree_; result == ERR_ZR_CONFIG_KEY_MISSING && tree != nullptr; tree = tree->next_)
    result = tree->Get(key, value, path);
  return result;
}

int ZrConfig::Get(const ZrString& key, unsigned short& value, const ZrString* path) {
  int result = LookUp(key, value, path);
  if (Traced(path)) Trace(path, key, result == 0, value != 0 ? "true" : "false");
  return result;
}

int ZrConfig::Get(const ZrString& key, int32_t& value, const ZrString* path) {
  int result = LookUp(key, value, path);
  if (Traced(path)) Trace(path, key, result == 0, std::to_string(value));
  return result;
}

// The names end with a null pointer. A null key or a path that is too long is reported like a
// missing key, so the caller's default stands.
int ZrConfig::Get(const char* key, int32_t& value, const char** names) {
  const NamePath path(names);
  if (key == nullptr || !path.Valid()) return ERR_ZR_CONFIG_KEY_MISSING;
  return Get(ZrString(key), value, path.Path());
}

int ZrConfig::Get(const char* key, unsigned short& value, const char** names) {
  const NamePath path(names);
  if (key == nullptr || !path.Valid()) return ERR_ZR_CONFIG_KEY_MISSING;
  return Get(ZrString(key), value, path.Path());
}

// `value` is both the default and the buffer that gets the result, so it must point to writable
// memory of at least 1025 bytes: 1024 copied and the final zero. With a null value the call only
// tells whether the key exists. On a miss the buffer stays as it was.
int ZrConfig::Get(const char* key, const char*& value, const char** names) {
  const NamePath path(names);
  if (key == nullptr || !path.Valid()) return ERR_ZR_CONFIG_KEY_MISSING;
  // The caller's text (its default) is read no further than the buffer
  // the getter may fill.
  ZrString found(value != nullptr ? std::string(value, strnlen(value, kMostCopied)).c_str() : "");
  int result = Get(ZrString(key), found, path.Path());
  if (result == 0 && value != nullptr) {
    // The copy below works on single bytes up to the first zero, so text of wider characters is
    // converted first.
    if (found.Width() != 1) found.MapToCodeSet(ZrString::GetDefault8CodeSet());
    size_t length = std::min<size_t>(std::strlen(found.StrGet()), kMostCopied);
    char* buffer = const_cast<char*>(value);
    std::memcpy(buffer, found.StrGet(), length);
    buffer[length] = 0;
  }
  return result;
}

// The caller's value serves as the default: a miss returns it unchanged.
ZrString ZrConfig::GetString(const ZrString& key, ZrString& value) {
  Get(key, value, nullptr);
  return value;
}

ZrString ZrConfig::GetString(const ZrString& key) {
  ZrString value;
  Get(key, value, nullptr);
  return value;
}

short ZrConfig::GetShort(ZrString& key, short defaultValue) {
  int32_t value = defaultValue;
  if (Get(key, value, nullptr) != 0) return defaultValue;
  return static_cast<short>(value);
}

int32_t ZrConfig::GetLong(ZrString& key, int32_t defaultValue) {
  int32_t value = defaultValue;
  if (Get(key, value, nullptr) != 0) return defaultValue;
  return value;
}

namespace {

// Asks the section first and then the top level, for instance "databases\sales" before the global
// key. Only a missing key leads to the second lookup; another error is returned as it is.
template <typename Value>
int SectionOrGlobal(ZrConfig* config, const char* section, const ZrString& name, const ZrString& key,
                    Value& value) {
  const ZrString path[] = {ZrString(section), name, ZrString()};
  int result = config->Get(key, value, path);
  if (result == ERR_ZR_CONFIG_KEY_MISSING) result = config->Get(key, value, nullptr);
  return result;
}

}  // namespace

int ZrConfig::GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, ZrString& value) {
  return SectionOrGlobal(this, "databases", database, key, value);
}
int ZrConfig::GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, unsigned short& value) {
  return SectionOrGlobal(this, "databases", database, key, value);
}
int ZrConfig::GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, int32_t& value) {
  return SectionOrGlobal(this, "databases", database, key, value);
}
int ZrConfig::GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, ZrString& value) {
  return SectionOrGlobal(this, "schemata", schema, key, value);
}
int ZrConfig::GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, unsigned short& value) {
  return SectionOrGlobal(this, "schemata", schema, key, value);
}
int ZrConfig::GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, int32_t& value) {
  return SectionOrGlobal(this, "schemata", schema, key, value);
}

// State, file name and path describe the newest source tree alone, not the list as a whole.
ZrConfigState ZrConfig::GetState() {
  Reading lock(this);
  if (firstTree_ == nullptr || firstTree_->source_ == nullptr) return ZrConfigNoSource;
  return firstTree_->source_->GetState();
}

// The reference leads into the newest tree's source and outlives the lock taken here, so it is
// good only while that source exists.
ZrString& ZrConfig::GetFileName() {
  Reading lock(this);
  if (firstTree_ == nullptr || firstTree_->source_ == nullptr) return NoName();
  return firstTree_->source_->GetFileName();
}

ZrString& ZrConfig::GetPath() {
  Reading lock(this);
  if (firstTree_ == nullptr || firstTree_->source_ == nullptr) return NoName();
  return firstTree_->source_->GetPath();
}

// ---- Writing into the transient tree

int ZrConfig::Set(const ZrString& key, const ZrString& value, const ZrString* path) {
  // The setters reach only the transient tree. Their values override every source tree at once,
  // and Commit does not save them.
  Writing lock(this);
  return transient_->Set(key, value, path);
}

int ZrConfig::Set(const ZrString& key, unsigned short value, const ZrString* path) {
  Writing lock(this);
  return transient_->Set(key, value, path);
}

int ZrConfig::Set(const ZrString& key, int32_t value, const ZrString* path) {
  Writing lock(this);
  return transient_->Set(key, value, path);
}

// Removes the override only: a source tree's value for the same key becomes visible again.
int ZrConfig::DeleteTuple(const ZrString& key, const ZrString* path) {
  Writing lock(this);
  return transient_->DeleteTuple(key, path);
}

// ---- Trees

void ZrConfig::Link(ZrConfigTree* tree) {
  // The caller holds the write lock. Linking at the front is what makes the newest tree win in
  // LookUp.
  tree->next_ = firstTree_;
  tree->treeId_ = ++lastTreeId_;
  firstTree_ = tree;
}

// Walks over the links rather than the trees, so that the first tree needs no case of its own. The
// tree is not deleted: the caller, who holds the write lock, decides about that.
bool ZrConfig::Unlink(ZrConfigTree* tree) {
  for (ZrConfigTree** link = &firstTree_; *link != nullptr; link = &(*link)->next_) {
    if (*link == tree) {
      *link = tree->next_;
      tree->next_ = nullptr;
      return true;
    }
  }
  return false;
}

// The source is read only if it was found. A failed load is kept in the source's state and the
// tree is linked all the same, so a null result means only a null source.
ZrConfigTree* ZrConfig::MakeConfigTree(ZrConfigSource* source) {
  if (source == nullptr) return nullptr;
  Writing lock(this);
  auto* tree = new ZrConfigFileTree(source, this);
  if (source->GetState() == ZrConfigLoaded) {
    int result = source->Load(tree);
    if (result < 0) source->SetState(result == ERR_ZR_CONFIG_CANNOT_OPEN ? ZrConfigNotFound : ZrConfigNoSource);
  }
  Link(tree);
  return tree;
}

// The configuration takes the tree over and deletes it in the end, unless RemoveConfigTree hands
// it back. A tree must not be linked twice, as it has only one next_.
ZrConfigTree* ZrConfig::AddConfigTree(ZrConfigTree* tree) {
  if (tree == nullptr) return nullptr;
  Writing lock(this);
  tree->config_ = this;
  Link(tree);
  return tree;
}

ZrConfigTree* ZrConfig::GetConfigTree(ZrConfigSource* source) {
  Reading lock(this);
  if (source == nullptr) return firstTree_;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_)
    if (tree->source_ == source) return tree;
  return nullptr;
}

// Id 0 stands for the transient tree, which is not in the list.
ZrConfigTree* ZrConfig::GetConfigTree(int treeId) {
  Reading lock(this);
  if (treeId == 0) return transient_;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_)
    if (tree->treeId_ == treeId) return tree;
  return nullptr;
}

// Null starts the iteration at the newest tree; the last tree yields null.
ZrConfigTree* ZrConfig::GetNextConfigTree(ZrConfigTree* tree) {
  Reading lock(this);
  return tree == nullptr ? firstTree_ : tree->next_;
}

// A null source deletes the newest tree. The result is -1 when no tree fits.
int ZrConfig::DeleteConfigTree(ZrConfigSource* source) {
  Writing lock(this);
  ZrConfigTree* tree = firstTree_;
  if (source != nullptr)
    while (tree != nullptr && tree->source_ != source) tree = tree->next_;
  if (tree == nullptr || !Unlink(tree)) return -1;
  delete tree;
  return 0;
}

// Unlike DeleteConfigTree this leaves the tree alive, and the caller owns it from here on. Id -1
// marks it as unlinked.
int ZrConfig::RemoveConfigTree(ZrConfigTree* tree) {
  Writing lock(this);
  if (tree == nullptr || !Unlink(tree)) return -1;
  tree->treeId_ = -1;
  return 0;
}

void ZrConfig::SetTreeId(ZrConfigTree* tree, int32_t treeId) {
  if (tree == nullptr) return;
  Writing lock(this);
  tree->treeId_ = treeId;
  // Keeps the counter at or above the id just given, so that Link does not hand it out again:
  // after id 7 the next tree gets at least 8.
  if (treeId > lastTreeId_) lastTreeId_ = treeId;
}

// ---- The whole configuration

int ZrConfig::Update() {
  Writing lock(this);
  if (traceConfig && GetConsole() != nullptr) *GetConsole() << "ZrConfig::Update" << endl;
  int result = 0;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_) {
    if (tree->NeedUpdate() == 0) continue;
    int updated = tree->DoUpdate();
    // A failing tree does not stop the others; the last failure is the one returned.
    if (updated != 0) result = updated;
  }
  // The new file contents may have changed the switches. This reads under the write lock still
  // held here.
  ReadTraceSwitches();
  return result;
}

// The read lock is enough, as the trees are only written out. Trees without a source are passed
// over, and the last failure is returned after all have been tried.
int ZrConfig::Commit() {
  Reading lock(this);
  int result = 0;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_) {
    int saved = tree->source_ != nullptr ? tree->source_->Save(tree) : 0;
    if (saved != 0) result = saved;
  }
  return result;
}

// Empties the source trees but keeps them linked; the transient tree keeps its values.
int ZrConfig::Empty() {
  Writing lock(this);
  int result = 0;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_) {
    int emptied = tree->Empty();
    if (emptied != 0) result = emptied;
  }
  return result;
}

void ZrConfig::Dump(ZrOutStreamStub& stream) {
  Reading lock(this);
  stream << "# Transient Configuration Options" << endl;
  transient_->Dump(stream);
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_) {
    stream << endl;
    std::string header = "# Tree for: ";
    if (tree->source_ != nullptr)
      header += std::string(tree->source_->GetPath().StrGet()) + "\\" + tree->source_->GetFileName().StrGet();
    stream << header.c_str() << endl;
    tree->Dump(stream);
  }
}

// The transfer: the number of source trees, the transient tree, then every
// source tree newest first, each as its id, file name, path and sections.
int ZrConfig::ToMemQueue(SmartMemQueue* queue) const {
  if (queue == nullptr) return ERR_ZR_INVALID_PARAMETER;
  Reading lock(this);
  int trees = 0;
  for (ZrConfigTree* tree = firstTree_; tree != nullptr; tree = tree->next_) ++trees;
  // The number travels as a short, so a larger one is refused before anything is put into the
  // queue.
  if (trees > 0x7FFF) return ERR_ZR_INVALID_PARAMETER;
  const ZrString transient("transient tree");
  int result = queue->Put(static_cast<short>(trees));
  // The transient tree is sent in the same layout as a source tree, with a label for both names,
  // so that the receiver can read all entries in one loop.
  if (result == 0) result = queue->Put(static_cast<short>(transient_->treeId_));
  if (result == 0) result = queue->Put(transient);
  if (result == 0) result = queue->Put(transient);
  if (result == 0) result = transient_->ToMemQueue(queue);
  const ZrString noName("no name");
  for (ZrConfigTree* tree = firstTree_; result == 0 && tree != nullptr; tree = tree->next_) {
    result = queue->Put(static_cast<short>(tree->treeId_));
    if (result == 0) result = queue->Put(tree->source_ != nullptr ? tree->source_->GetFileName() : noName);
    if (result == 0) result = queue->Put(tree->source_ != nullptr ? tree->source_->GetPath() : noName);
    if (result == 0) result = tree->ToMemQueue(queue);
  }
  return result;
}

// A tree id this configuration does not know gets a plain source of the
// received names: they are labels only, and Commit writes nothing for it.
int ZrConfig::FromMemQueue(SmartMemQueue* queue) {
  if (queue == nullptr) return ERR_ZR_INVALID_PARAMETER;
  Writing lock(this);
  short trees = 0;
  int result = queue->Get(trees);
  // One round more than the number received, because the transient tree comes first and is not
  // counted: a number of 2 means 3 entries.
  for (int i = 0; result == 0 && i <= trees; ++i) {
    short id = 0;
    ZrString fileName, path;
    result = queue->Get(id);
    if (result == 0) result = queue->Get(fileName);
    if (result == 0) result = queue->Get(path);
    if (result != 0) break;
    ZrConfigTree* tree = GetConfigTree(id);
    if (tree == nullptr) {
      tree = MakeConfigTree(new ZrConfigSource(fileName, path));
      // MakeConfigTree gave the new tree an id of its own; the received one replaces it, so that a
      // later transfer finds this tree again.
      tree->treeId_ = id;
      lastTreeId_ = id + 1;
    }
    result = tree->FromMemQueue(queue);
  }
  return result;
}

// ---- Section paths

int ZrConfig::SplitPath(ZrString& text, ZrString* components, int maximum) {
  const std::string path = text.StrGet();
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  size_t at = 0;
  if (at < path.size() && separator(path[at])) ++at;  // 1.
  int stored = 0;
  while (at < path.size()) {
    // Two places stay free, so a maximum of 20 allows 18 components. On -1 those found so far are
    // stored but no empty string ends them: the caller has to set it, as the scanner does for its
    // headers.
    if (stored == maximum - 2) return -1;  // 4. no room for another one
    std::string component;
    // Quotes keep separators inside a component, and text right after the closing quote still
    // belongs to it: "a\b"c\d gives a\bc and d. A quote that is not closed reaches to the end of
    // the path.
    if (path[at] == '"') {  // 2.
      size_t close = path.find('"', at + 1);
      if (close == std::string::npos) close = path.size();
      component = path.substr(at + 1, close - at - 1);
      at = close < path.size() ? close + 1 : close;
    }
    while (at < path.size() && !separator(path[at])) component += path[at++];  // 3.
    components[stored++] = ZrString(component.c_str());
    if (at < path.size()) ++at;  // the separator; 5. a trailing one ends the path
    // Two separators in a row therefore end the path: a\\b gives only a.
    if (component.empty()) break;  // 5. an empty component ends the path
  }
  components[stored] = ZrString();
  return 1;
}

// ---- The walk

ZrConfigWalker::~ZrConfigWalker() = default;

// All levels share one path array: entries below `depth` name the current section and path[depth]
// is empty. A negative result from a callback ends the whole walk; others let it go on.
int ZrConfigWalker::WalkSection(ZrConfigTree* tree, ZrString* path, int depth, const ZrString& fileName) {
  int result = Section(path, fileName);
  if (result < 0) return result;
  int count = 0;
  tree->GetTupleNumber(path, count);
  for (int i = 0; i < count; ++i) {
    ZrString key, value;
    if (tree->GetTuple(path, i, key, value) != 0) continue;
    result = Tuple(path, key, value, fileName);
    if (result < 0) return result;
  }
  count = 0;
  tree->GetChildNumber(path, count);
  for (int i = 0; i < count; ++i) {
    // The path has 17 strings. At depth 15 a child's name takes entry 15 and the end takes 16; a
    // child at depth 16 would need an entry 17. A section this deep without children is still
    // walked.
    if (depth == 16) return ERR_ZR_CONFIG_TOO_DEEP;
    if (tree->GetChildName(path, i, path[depth]) != 0) continue;
    path[depth + 1] = ZrString();
    result = WalkSection(tree, path, depth + 1, fileName);
    // Makes the path name this section again before the next child or the return to the caller.
    path[depth] = ZrString();
    if (result < 0) return result;
  }
  return 0;
}

int ZrConfigWalker::Walk(ZrConfig* configuration) {
  if (configuration == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Held during the callbacks too, so writers on other threads wait until the walk is over.
  Reading lock(configuration);
  ZrString path[17];
  const ZrString transient("InMemoryConfig");
  int result = StartTree(transient);
  if (result < 0) return result;
  result = WalkSection(configuration->GetConfigTree(0), path, 0, transient);
  if (result < 0) return result;
  for (ZrConfigTree* tree = configuration->GetConfigTree(1); tree != nullptr; tree = tree->GetNext()) {
    const ZrString fileName = tree->GetSource() != nullptr ? tree->GetSource()->GetFileName() : ZrString();
    result = StartTree(fileName);
    if (result < 0) return result;
    result = WalkSection(tree, path, 0, fileName);
    if (result < 0) return result;
  }
  return 0;
}

// ---- Parameter sets of a section

void GetParameterSet(ZrConfig* configuration, const ZrString* path, ZrParameterSet*& parameters) {
  // Stays null when the section has no "parameters" key or its list yields no name. The set is
  // made at the first name and belongs to the caller, who has to delete it.
  parameters = nullptr;
  if (configuration == nullptr) return;
  ZrString list;
  if (configuration->Get(ZrString("parameters"), list, path) != 0) return;
  const ZrString separator(",");
  ZrString name;
  for (unsigned short at = 0; ZrSplitList(list, name, separator, at) == 0;) {
    ZrString value;
    // The result is not checked: a name listed without a tuple of its own is appended with an
    // empty value.
    configuration->Get(name, value, path);
    if (parameters == nullptr) parameters = new ZrParameterSet(1);
    parameters->Append(name, value, 0);
  }
}
