// Configuration trees: the section hierarchy of a memory tree with its
// lookups (and the fall-back to enclosing sections when the configuration
// asks for it), the typed values on top of the string ones, the
// enumerations, emptying, and the tree written in the file syntax.
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "zrcfgsection.h"
#include "zrconfig.h"
#include "zrerrcodes.h"
#include "zrlists.h"
#include "zrlngcxt.h"
#include "zrstream.h"

namespace {

// The number of components before the path's empty end (null: none).
int PathLength(const ZrString* path) {
  // Nothing bounds the count but an empty string, so each path array must end with one. A null
  // path and a path that starts with an empty string both give 0, which the callers take as the
  // root section.
  int n = 0;
  while (path != nullptr && !path[n].IsEmpty()) ++n;
  return n;
}

bool FallsBack(const ZrConfig* config) {
  return config != nullptr && (config->GetConfigFlags() & ZrConfig::kFallBack) != 0;
}

// Exactly the word, in whatever code set the text is.
bool IsWord(const ZrString& text, const char* word) { return text.EqualsIgnoreLanguage(ZrString(word)) != 0; }

// The code set in which trees are written: the language context's default,
// the native one when none is set or the default is not an 8-bit one.
unsigned char WrittenCodeSet() {
  // Trees are written through std::string and C strings, so a default code set whose characters
  // are wider than one byte cannot be used here.
  unsigned char codeSet = ZrLanguageContext::GetDefaultCodeSet();
  if (codeSet == 0 || ZrString::WidthOf(codeSet) != 1) codeSet = ZrLanguageContext::GetNativeCodeSet();
  return codeSet;
}

std::string Written(const ZrString& text, unsigned char codeSet) {
  // Mapping works on a copy, so writing a tree leaves the code set of its stored names and values
  // as it was.
  ZrString copy(text);
  if (copy.GetCodeSet() != codeSet) copy.MapToCodeSet(codeSet);
  return copy.StrGet();
}

// Such a component is written in quotes, since a bare separator inside it would read as a further
// level of the path.
bool HoldsSeparator(const std::string& component) {
  return component.find('\\') != std::string::npos || component.find('/') != std::string::npos;
}

}  // namespace

// ---- ZrConfigSection

ZrConfigSection::ZrConfigSection(const ZrString& sectionName, ZrConfig* configuration,
                                 ZrConfigSection* parentSection)
    : name(sectionName), config(configuration), parent(parentSection) {}

// The parent's list is not touched here. A section belongs to its parent, and deleting one on its
// own would leave a dangling link among its siblings.
ZrConfigSection::~ZrConfigSection() { DeleteChildren(); }

ZrConfigSection* ZrConfigSection::FindChild(const ZrString& childName) const {
  for (ZrConfigSection* child = firstChild; child != nullptr; child = child->nextSibling)
    if (child->name.EqualsIgnoreLanguage(childName)) return child;
  return nullptr;
}

// Does not look for an existing child of the same name. MakeSection and FromMemQueue call
// FindChild first, which keeps names unique among siblings.
ZrConfigSection* ZrConfigSection::AppendChild(const ZrString& childName) {
  auto* child = new (std::nothrow) ZrConfigSection(childName, config, this);
  if (child == nullptr) return nullptr;
  // Points at the link to fill rather than at a section, so an empty list (firstChild) and a
  // filled one (the last nextSibling) need no separate cases.
  ZrConfigSection** end = &firstChild;
  while (*end != nullptr) end = &(*end)->nextSibling;
  *end = child;
  return child;
}

ZrConfigSection* ZrConfigSection::Child(int index) const {
  ZrConfigSection* child = firstChild;
  for (int i = 0; child != nullptr && i < index; ++i) child = child->nextSibling;
  // With a negative index the loop does not run and child is still the first one, so the sign has
  // to be tested here. An index past the end has already run to null.
  return index >= 0 ? child : nullptr;
}

int ZrConfigSection::ChildCount() const {
  int count = 0;
  for (ZrConfigSection* child = firstChild; child != nullptr; child = child->nextSibling) ++count;
  return count;
}

// Works through a list of sections still to delete. The children of a section are collected before
// it goes, and its firstChild is cleared so that its destructor, which calls this method again,
// finds nothing to do. Clearing that link late or not at all would delete the children twice.
void ZrConfigSection::DeleteChildren() {
  std::vector<ZrConfigSection*> pending;
  for (ZrConfigSection* child = firstChild; child != nullptr; child = child->nextSibling) pending.push_back(child);
  firstChild = nullptr;
  while (!pending.empty()) {
    ZrConfigSection* section = pending.back();
    pending.pop_back();
    for (ZrConfigSection* child = section->firstChild; child != nullptr; child = child->nextSibling)
      pending.push_back(child);
    section->firstChild = nullptr;
    delete section;
  }
}

// ---- ZrConfigSource

ZrConfigSource::ZrConfigSource(const ZrString& fileName, const ZrString& path) : fileName_(fileName), path_(path) {}
ZrConfigSource::~ZrConfigSource() = default;
ZrConfigState ZrConfigSource::GetState() { return state_; }
ZrString& ZrConfigSource::GetFileName() { return fileName_; }
ZrString& ZrConfigSource::GetPath() { return path_; }
int ZrConfigSource::NeedUpdate() { return 0; }
// Succeeds without adding anything. With this Load, ZrConfigMemoryTree::DoUpdate ends with an
// empty tree and still returns 0.
int ZrConfigSource::Load(ZrConfigTree*) { return 0; }
int ZrConfigSource::Reload(ZrConfigTree*) { return 0; }
int ZrConfigSource::Save(ZrConfigTree*) { return 0; }

// ---- ZrConfigTree

ZrConfigTree::ZrConfigTree(ZrConfigSource* source, ZrConfig* configuration)
    : source_(source), config_(configuration) {}

// The tree owns its source, which must therefore come from new and belong to one tree only. The
// configuration is not owned.
ZrConfigTree::~ZrConfigTree() { delete source_; }

int ZrConfigTree::Get(const ZrString& key, int32_t& value, const ZrString* path) {
  ZrString text;
  int result = Get(key, text, path);
  if (result != 0) return result;
  long number = 0;
  // The range test matters where long has 64 bits: "2147483648" converts there, but is one more
  // than INT32_MAX and gives the wrong-type error. The caller's value is written only on success.
  if (text.Strtol(number) != 0 || number < INT32_MIN || number > INT32_MAX) return ERR_ZR_CONFIG_WRONG_TYPE;
  value = static_cast<int32_t>(number);
  return 0;
}

int ZrConfigTree::Get(const ZrString& key, unsigned short& value, const ZrString* path) {
  ZrString text;
  int result = Get(key, text, path);
  if (result != 0) return result;
  // Only these four exact words count, and case matters: "True", "yes" or "2" give the wrong-type
  // error and leave value unchanged.
  if (IsWord(text, "true") || IsWord(text, "1")) {
    value = 1;
  } else if (IsWord(text, "false") || IsWord(text, "0")) {
    value = 0;
  } else {
    return ERR_ZR_CONFIG_WRONG_TYPE;
  }
  return 0;
}

// The tree stores strings only, so a number is kept as its decimal text and converted again by the
// matching Get.
int ZrConfigTree::Set(const ZrString& key, int32_t value, const ZrString* path) {
  return Set(key, ZrString(std::to_string(value).c_str()), path);
}

int ZrConfigTree::Set(const ZrString& key, unsigned short value, const ZrString* path) {
  // The number itself is not kept: 5 is stored as "true" and comes back as 1.
  return Set(key, ZrString(value != 0 ? "true" : "false"), path);
}

int ZrConfigTree::NeedUpdate() { return 0; }
int ZrConfigTree::DoUpdate() { return 0; }

// ---- ZrConfigMemoryTree

namespace {

// A read or write lock of the tree's configuration for a scope.
class TreeLock {
 public:
  TreeLock(ZrConfig* config, bool write) : config_(config), write_(write) {
    // A tree without a configuration has no lock to take, so its operations run unlocked. The
    // destructor makes the same test to keep begin and end paired.
    if (config_ == nullptr) return;
    if (write_)
      config_->BeginWriting();
    else
      config_->BeginReading();
  }
  ~TreeLock() {
    if (config_ == nullptr) return;
    if (write_)
      config_->EndWriting();
    else
      config_->EndReading();
  }

 private:
  ZrConfig* config_;
  bool write_;
};

// The section of the path exactly; null when a level is missing.
ZrConfigSection* ExactSection(ZrConfigSection* root, const ZrString* path) {
  // A null or empty path gives the root itself. There is no fall-back, so the enumerations report
  // on the section asked for and never on an enclosing one.
  ZrConfigSection* section = root;
  for (int i = 0; section != nullptr && i < PathLength(path); ++i) section = section->FindChild(path[i]);
  return section;
}

// The section for a key lookup: missing levels end the walk at the deepest
// section found when the configuration falls back, else null.
ZrConfigSection* LookupSection(ZrConfigSection* root, const ZrString* path, bool fallBack) {
  // For the path a, b, c in a tree that holds only a and b below it, this gives b when falling
  // back and null otherwise.
  ZrConfigSection* section = root;
  for (int i = 0; i < PathLength(path); ++i) {
    ZrConfigSection* child = section->FindChild(path[i]);
    if (child == nullptr) return fallBack ? section : nullptr;
    section = child;
  }
  return section;
}

// The header and tuples of one section in the written form, nothing for a
// section without tuples.
void WriteTuples(ZrOutStreamStub& stream, ZrConfigSection* section, const std::vector<std::string>& path,
                 unsigned char codeSet) {
  uint32_t count = section->tuples.GetNum();
  // A section that only groups others gets no header of its own; its name still shows up in the
  // headers of its descendants that hold tuples.
  if (count == 0) return;
  // The root has an empty path and so gets "[]", which the scanner reads as the root section. A
  // component with a separator is quoted: the components x/y and z give ["x/y"\z].
  std::string header = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) header += "\\";
    header += HoldsSeparator(path[i]) ? "\"" + path[i] + "\"" : path[i];
  }
  header += "]";
  stream << header.c_str() << endl;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* key = nullptr;
    const ZrString* value = nullptr;
    section->tuples.Element(i, key, value);
    stream << (Written(*key, codeSet) + " = " + Written(*value, codeSet)).c_str() << endl;
  }
  stream << endl;
}

// A section being walked and the next of its children to visit. The walks
// keep their own stack, so that no depth of a tree exhausts the thread's.
struct Visit {
  ZrConfigSection* section;
  ZrConfigSection* next;
};

// The section's tuple count, tuples and child count into the queue.
int PutSection(SmartMemQueue* queue, ZrConfigSection* section) {
  const uint32_t tuples = section->tuples.GetNum();
  const int children = section->ChildCount();
  // 0x7FFF is 32767, the largest count a 16-bit short holds; a larger one would turn negative in
  // the cast. The test comes before this section's counts and tuples are put, but whatever went
  // into the queue earlier stays there.
  if (tuples > 0x7FFF || children > 0x7FFF) return ERR_ZR_INVALID_PARAMETER;  // no short holds the count
  // The order is a format shared with GetSection, and both must change together. A section with
  // two tuples and one child gives 2, key, value, key, value, 1, and the child's name and content
  // follow from the caller.
  int result = queue->Put(static_cast<short>(tuples));
  for (uint32_t i = 0; result == 0 && i < tuples; ++i) {
    const ZrString* key = nullptr;
    const ZrString* value = nullptr;
    section->tuples.Element(i, key, value);
    result = queue->Put(*key);
    if (result == 0) result = queue->Put(*value);
  }
  if (result == 0) result = queue->Put(static_cast<short>(children));
  return result;
}

// Reads the section's tuples into it and returns its child count in `children`.
int GetSection(SmartMemQueue* queue, ZrConfigSection* section, short& children) {
  short tuples = 0;
  int result = queue->Get(tuples);
  // A count of zero or less reads no tuples. The first failing Get ends the loop, and children is
  // then not read.
  for (short i = 0; result == 0 && i < tuples; ++i) {
    ZrString key, value;
    result = queue->Get(key);
    if (result == 0) result = queue->Get(value);
    if (result == 0) section->tuples.Set(key, value);
  }
  if (result == 0) result = queue->Get(children);
  return result;
}

}  // namespace

// The root's name is not part of any path: paths start with the root's children, and neither Dump
// nor ToMemQueue writes it.
ZrConfigMemoryTree::ZrConfigMemoryTree(ZrConfigSource* source, ZrConfig* configuration)
    : ZrConfigTree(source, configuration), root_(new ZrConfigSection(ZrString("\\"), configuration, nullptr)) {}

ZrConfigMemoryTree::~ZrConfigMemoryTree() { delete root_; }

// Searches from the innermost section outwards. With fall-back, a key missing in a\b is looked for
// in a and then in the root, so the nearest tuple wins; without it, only the exact section counts.
// When nothing is found, value stays unchanged.
int ZrConfigMemoryTree::Get(const ZrString& key, ZrString& value, const ZrString* path) {
  const bool fallBack = FallsBack(GetConfig());
  for (ZrConfigSection* section = LookupSection(root_, path, fallBack); section != nullptr;
       section = fallBack ? section->parent : nullptr) {
    const ZrString* found = nullptr;
    if (section->tuples.Find(key, found) == 0) {
      value = *found;
      return 0;
    }
  }
  return ERR_ZR_CONFIG_KEY_MISSING;
}

// Walks down the path and adds each missing level, so it returns null only when memory runs out.
// Levels made before that stay in the tree.
ZrConfigSection* ZrConfigMemoryTree::MakeSection(const ZrString* path) {
  ZrConfigSection* section = root_;
  for (int i = 0; section != nullptr && i < PathLength(path); ++i) {
    ZrConfigSection* child = section->FindChild(path[i]);
    section = child != nullptr ? child : section->AppendChild(path[i]);
  }
  return section;
}

int ZrConfigMemoryTree::Set(const ZrString& key, const ZrString& value, const ZrString* path) {
  // Writing ignores fall-back. Setting a key that was so far found in an enclosing section adds a
  // nearer tuple that hides the outer one from Get, and leaves the outer one unchanged.
  ZrConfigSection* section = MakeSection(path);
  if (section == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  return section->tuples.Set(key, value);
}

int ZrConfigMemoryTree::DeleteTuple(const ZrString& key, const ZrString* path) {
  TreeLock lock(GetConfig(), true);
  // With fall-back, a missing level makes this the deepest section that exists. Unlike Get, the
  // search does not go on to the parents when that section lacks the key.
  ZrConfigSection* section = LookupSection(root_, path, FallsBack(GetConfig()));
  if (section == nullptr || section->tuples.Delete(key) != 0) return ERR_ZR_CONFIG_KEY_MISSING;
  return 0;
}

int ZrConfigMemoryTree::GetChildName(const ZrString* path, int index, ZrString& name) {
  TreeLock lock(GetConfig(), false);
  ZrConfigSection* section = ExactSection(root_, path);
  // A missing path and an index out of range give different codes, so a caller can count the index
  // up until ERR_ZR_NOT_ALLOWED marks the end of the children.
  if (section == nullptr) return ERR_ZR_CONFIG_KEY_MISSING;
  ZrConfigSection* child = section->Child(index);
  if (child == nullptr) return ERR_ZR_NOT_ALLOWED;
  name = child->name;
  return 0;
}

int ZrConfigMemoryTree::GetChildNumber(const ZrString* path, int& count) {
  TreeLock lock(GetConfig(), false);
  ZrConfigSection* section = ExactSection(root_, path);
  if (section == nullptr) return ERR_ZR_CONFIG_KEY_MISSING;
  count = section->ChildCount();
  return 0;
}

int ZrConfigMemoryTree::GetTuple(const ZrString* path, int index, ZrString& key, ZrString& value) {
  TreeLock lock(GetConfig(), false);
  ZrConfigSection* section = ExactSection(root_, path);
  if (section == nullptr) return ERR_ZR_CONFIG_KEY_MISSING;
  const ZrString* name = nullptr;
  const ZrString* text = nullptr;
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  if (index < 0 || section->tuples.Element(static_cast<uint32_t>(index), name, text) != 0) return ERR_ZR_NOT_ALLOWED;
  // Both strings are copied out while the read lock is still held, so the caller does not depend
  // on the tuple staying in the tree.
  key = *name;
  value = *text;
  return 0;
}

int ZrConfigMemoryTree::GetTupleNumber(const ZrString* path, int& count) {
  TreeLock lock(GetConfig(), false);
  ZrConfigSection* section = ExactSection(root_, path);
  if (section == nullptr) return ERR_ZR_CONFIG_KEY_MISSING;
  count = static_cast<int>(section->tuples.GetNum());
  return 0;
}

int ZrConfigMemoryTree::NeedUpdate() { return GetSource() != nullptr ? GetSource()->NeedUpdate() : 0; }

int ZrConfigMemoryTree::DoUpdate() {
  // Emptying first keeps keys that have gone from the source from surviving the reload. If Load
  // then fails, the old content is already gone.
  Empty();
  return GetSource() != nullptr ? GetSource()->Load(this) : 0;
}

int ZrConfigMemoryTree::Empty() {
  // The root object itself stays, so root_ remains valid, while pointers to any other section of
  // the tree dangle after this.
  root_->DeleteChildren();
  root_->tuples = ZrParameterSet(1);
  return 0;
}

// Writes each section before its children, and children in the order they were made. The path
// holds one name for each visit on the stack except the root's: inside a\b there are three visits
// and two names.
void ZrConfigMemoryTree::Dump(ZrOutStreamStub& stream) {
  const unsigned char codeSet = WrittenCodeSet();
  std::vector<std::string> path;
  WriteTuples(stream, root_, path, codeSet);
  std::vector<Visit> visits{{root_, root_->firstChild}};
  while (!visits.empty()) {
    Visit& visit = visits.back();
    if (visit.next == nullptr) {
      visits.pop_back();
      // The root's visit is the last to go and never added a name, so there is nothing to take off
      // the path for it.
      if (!visits.empty()) path.pop_back();
      continue;
    }
    ZrConfigSection* child = visit.next;
    // The visit must move on before the push_back below, which may reallocate the vector and
    // invalidate this reference.
    visit.next = child->nextSibling;
    path.push_back(Written(child->name, codeSet));
    WriteTuples(stream, child, path, codeSet);
    visits.push_back({child, child->firstChild});
  }
}

int ZrConfigMemoryTree::ToMemQueue(SmartMemQueue* queue) {
  if (queue == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = PutSection(queue, root_);
  std::vector<Visit> visits{{root_, root_->firstChild}};
  while (result == 0 && !visits.empty()) {
    Visit& visit = visits.back();
    if (visit.next == nullptr) {
      visits.pop_back();
      continue;
    }
    ZrConfigSection* child = visit.next;
    visit.next = child->nextSibling;
    // Each child's name goes ahead of its content, and a child's whole subtree is put before its
    // next sibling. FromMemQueue relies on this order to rebuild the tree.
    result = queue->Put(child->name);
    if (result == 0) result = PutSection(queue, child);
    visits.push_back({child, child->firstChild});
  }
  return result;
}

int ZrConfigMemoryTree::FromMemQueue(SmartMemQueue* queue) {
  if (queue == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The old content goes before anything is read. When a read fails later, the tree keeps the
  // sections and tuples read up to then.
  Empty();
  struct Pending {
    ZrConfigSection* section;
    short children;  // still to read
  };
  short children = 0;
  int result = GetSection(queue, root_, children);
  std::vector<Pending> pending{{root_, children}};
  while (result == 0 && !pending.empty()) {
    Pending& parent = pending.back();
    // Counts tell where a subtree ends. For a root with child a, which has child b, they are 1, 1
    // and 0: b is popped at once, then a and the root, whose counts have dropped to 0. A negative
    // count is treated as no children.
    if (parent.children <= 0) {
      pending.pop_back();
      continue;
    }
    --parent.children;
    ZrString name;
    result = queue->Get(name);
    if (result != 0) break;
    // A name that comes twice under one parent is read into the same section, so sibling names
    // stay unique. The reference to parent is last used here, before the push_back may move it.
    ZrConfigSection* child = parent.section->FindChild(name);
    if (child == nullptr) child = parent.section->AppendChild(name);
    if (child == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = GetSection(queue, child, children);
    pending.push_back({child, children});
  }
  return result;
}

// ---- ZrConfigFileTree

ZrConfigFileTree::ZrConfigFileTree(ZrConfigSource* source, ZrConfig* configuration)
    : ZrConfigMemoryTree(source, configuration) {}

ZrConfigFileTree::~ZrConfigFileTree() = default;
