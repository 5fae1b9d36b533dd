// The access-pattern directory of a dictionary: reads the used patterns and
// their paths from the process configuration, analyses each path with the
// path reader (syntax, class and member checks), keeps the accepted ones
// sorted by class id and pattern number, and answers which first steps of
// a pattern apply to a member of a class (searching the base classes).
#include "zraccdir.h"

#include <algorithm>
#include <new>

#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdictcodes.h"
#include "zrtextlist.h"
#include "zrerror.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"

namespace {

const char kSchemata[] = "schemata";
const char kAccessPatterns[] = "accessPatterns";

// Plain ASCII ranges, so the locale has no say in what counts as a letter. The underscore counts
// as one and may therefore begin a name.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text is copied into a string before returning, because the buffer it may lie in ends with
// this call.
std::string ErrorText(int code) {
  char buffer[ZR_ERROR_TEXT_SIZE] = {};
  const char* text = ZrError(buffer, "", code, 1);
  return text != nullptr ? std::string(text) : std::string();
}

// A null stream means tracing is off. Callers test it in the if that declares it, so the trace
// text is not even built then.
smp_io* Trace(bool on) { return on ? GetConsole() : nullptr; }

// The configuration lookup of one section; the component texts stay
// alive with the section.
class Section {
 public:
  // For a pattern the path reads schemata, logical name, accessPatterns, pattern name, null; the
  // null ends it for the lookup. The pointers are taken in a second loop, once all names are in: a
  // push_back that grows names_ moves the strings and would leave earlier pointers dangling. For
  // the same reason names_ must not change afterwards.
  Section(ZrClassDict* dict, const std::string* pattern) {
    names_.push_back(kSchemata);
    names_.push_back(dict != nullptr ? dict->GetLogicalName().StrGet() : "");
    names_.push_back(kAccessPatterns);
    if (pattern != nullptr) names_.push_back(*pattern);
    for (const std::string& name : names_) path_.push_back(name.c_str());
    path_.push_back(nullptr);
  }
  // Callers treat every non-zero result as "key not set", the one for a missing configuration
  // included. Without a configuration the directory thus comes up without patterns and keeps its
  // preset limits.
  int Get(const char* key, int32_t& value) const {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    return config != nullptr ? config->Get(key, value, const_cast<const char**>(path_.data())) : -2751;
  }
  // Writes to value only on success, so a caller's preset survives a missing key. The text is
  // copied out because the buffer is local.
  int Get(const char* key, std::string& value) const {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config == nullptr) return -2751;
    char buffer[1025] = {};
    const char* text = buffer;
    int result = config->Get(key, text, const_cast<const char**>(path_.data()));
    if (result == 0) value = text != nullptr ? text : "";
    return result;
  }

 private:
  std::vector<std::string> names_;
  std::vector<const char*> path_;
};

}  // namespace

// ---- The path reader

_ZrAccessPathParser::_ZrAccessPathParser(const std::string& text, uint16_t flags)
    : text_(text), flags_(flags) {}

// Without a leading star nothing is consumed and the path is non-transitive. A star must be
// followed directly by a dot: "*.Person.friends" leaves the position at "Person", while "*Person"
// is a syntax error.
int _ZrAccessPathParser::ReadTransitive(bool& transitive) {
  transitive = false;
  if (Current() == '*') {
    if (position_ + 1 >= text_.size() || text_[position_ + 1] != '.') return ERR_ZR_PATH_SYNTAX;
    position_ += 2;
    transitive = true;
  }
  if (smp_io* trace = Trace(Tracing()))
    *trace << "\taccepted: " << (transitive ? "    transitiv: '*.'" : "non-transitiv: ''") << "\n";
  return 0;
}

// Appends to name without clearing it, which lets ReadClassName join two parts. If the first
// character is no letter, nothing is consumed. With escapes allowed, a backslash and dot become a
// plain dot in the name, whereas a bare dot ends the name and starts the first member step.
bool _ZrAccessPathParser::ReadName(std::string& name, bool allowEscapedDot) {
  if (!IsLetter(Current())) return false;
  name += Current();
  ++position_;
  while (!AtEnd()) {
    char c = Current();
    if (IsLetter(c) || IsDigit(c)) {
      name += c;
      ++position_;
    } else if (allowEscapedDot && c == '\\' && position_ + 1 < text_.size() && text_[position_ + 1] == '.') {
      name += '.';
      position_ += 2;
    } else {
      break;
    }
  }
  return true;
}

// Accepts a name with an optional second name after "@"; only the part before the "@" may hold
// escaped dots. On failure the position goes back to the start, so the trace shows the whole
// rejected rest, but name may hold a partial text.
int _ZrAccessPathParser::ReadClassName(std::string& name) {
  name.clear();
  const size_t start = position_;
  bool good = ReadName(name, true);
  if (good && Current() == '@') {
    name += '@';
    ++position_;
    good = ReadName(name, false);
  }
  if (!good) {
    position_ = start;
    if (smp_io* trace = Trace(Tracing()))
      *trace << "\trejected:       (" << ERR_ZR_PATH_SYNTAX << ")'" << Rest().c_str() << "'\n";
    return ERR_ZR_PATH_SYNTAX;
  }
  if (smp_io* trace = Trace(Tracing())) *trace << "\taccepted:     classname: '" << name.c_str() << "'\n";
  return 0;
}

// A "$" is the open bound and becomes 0xFFFF. Written numbers stop at 9999, so the two cannot be
// confused.
int _ZrAccessPathParser::ReadBound(uint16_t& bound) {
  if (Current() == '$') {
    ++position_;
    bound = 0xFFFF;
    return 0;
  }
  return ReadNumber(bound);
}

int _ZrAccessPathParser::ReadNumber(uint16_t& number) {
  unsigned value = 0;
  int digits = 0;
  while (IsDigit(Current())) {
    // At most four digits, which keeps the value at 9999 or below and the cast to 16 bits
    // lossless. A fifth digit is an error even after leading zeros: "00012" is refused.
    if (++digits > 4) return ERR_ZR_PATH_SYNTAX;
    value = value * 10 + static_cast<unsigned>(Current() - '0');
    ++position_;
  }
  if (digits == 0) return ERR_ZR_PATH_SYNTAX;
  number = static_cast<uint16_t>(value);
  return 0;
}

// Reads ".name" with an optional range: ".friends[0-$]" gives the range 0 to 0xFFFF. A bad name
// restores the position, a bad range does not; the caller gives up the path in both cases.
int _ZrAccessPathParser::ReadMemberStep(_ZrAccessPathMemberItem& item) {
  const size_t start = position_;
  std::string name;
  int result = ERR_ZR_PATH_SYNTAX;
  if (Current() == '.') {
    ++position_;
    if (ReadName(name, false)) result = 0;
  }
  if (result == 0) {
    item.memberName = ZrString(name.c_str());
    if (smp_io* trace = Trace(Tracing())) *trace << "\taccepted: " << "   membername: '." << name.c_str() << "'\n";
  } else {
    position_ = start;
    if (smp_io* trace = Trace(Tracing())) *trace << "\trejected: '" << Rest().c_str() << "'\n";
    return result;
  }
  // Without a bracket the item keeps the range it was constructed with. The bounds are stored only
  // after the closing bracket has been seen, so a broken range never leaves half a range in the
  // item.
  if (Current() != '[') return 0;
  ++position_;
  uint16_t first = 0, last = 0;
  if (ReadBound(first) != 0 || Current() != '-') return ERR_ZR_PATH_SYNTAX;
  ++position_;
  if (ReadBound(last) != 0 || Current() != ']') return ERR_ZR_PATH_SYNTAX;
  ++position_;
  item.rangeStart = first;
  item.rangeEnd = last;
  if (smp_io* trace = Trace(Tracing()))
    *trace << "\taccepted: " << "        range: '[" << static_cast<unsigned>(first) << " - "
           << static_cast<unsigned>(last) << "]'\n";
  return 0;
}

// A depth of 0 is refused, so a depth written in a path lies between 1 and 9999.
int _ZrAccessPathParser::ReadDepth(uint16_t& depth) {
  if (Current() != ':') return ERR_ZR_PATH_SYNTAX;
  ++position_;
  if (ReadNumber(depth) != 0 || depth == 0) return ERR_ZR_PATH_SYNTAX;
  if (smp_io* trace = Trace(Tracing()))
    *trace << "\taccepted: " << "        depth: ':" << static_cast<unsigned>(depth) << "'\n";
  return 0;
}

// ---- The directory

_ZrAccessPatternDir::_ZrAccessPatternDir(ZrClassDict* dict) : dict_(dict) {}

_ZrAccessPatternDir::~_ZrAccessPatternDir() = default;

// The void pointer must have been made from a ZrAccessPatternStepSource pointer, as the cast back
// does not adjust the address for any other type.
void _ZrAccessPatternDir::Destroy(void* directory) {
  delete static_cast<ZrAccessPatternStepSource*>(directory);
}

// When reading the configuration fails, the error is returned with directory still set: the object
// exists and remains the caller's to delete.
int _ZrAccessPatternDir::CreateAccessPatternDir(ZrClassDict* dict, _ZrAccessPatternDir*& directory) {
  directory = new (std::nothrow) _ZrAccessPatternDir(dict);
  if (directory == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  return directory->ReadConfig();
}

// A pattern's number is the first number plus its place in patternNames_, so the third name has
// ZR_FIRST_PATTERN_NUMBER + 2. A name listed twice holds two numbers, and the search answers the
// lower one.
int _ZrAccessPatternDir::FindPattern(const ZrString& name, uint16_t& number) const {
  for (size_t i = 0; i < patternNames_.size(); ++i) {
    if (patternNames_[i] == name) {
      number = static_cast<uint16_t>(ZR_FIRST_PATTERN_NUMBER + i);
      return 0;
    }
  }
  return ERR_ZR_PATTERN_NOT_FOUND;
}

int _ZrAccessPatternDir::GetPatternName(uint16_t number, ZrString& name) const {
  if (number < ZR_FIRST_PATTERN_NUMBER) return ERR_ZR_PATTERN_NOT_FOUND;
  const size_t index = number - ZR_FIRST_PATTERN_NUMBER;
  if (index >= patternNames_.size()) return ERR_ZR_PATTERN_NOT_FOUND;
  name = patternNames_[index];
  return 0;
}

// Entries and names go together, because the entries refer to patterns by their place in the name
// list. The limits and behaviour bits stay as read.
void _ZrAccessPatternDir::Empty() {
  entries_.clear();
  defaultPattern_ = 0;
  patternNames_.clear();
}

int _ZrAccessPatternDir::ReadConfig() {
  const Section section(dict_, nullptr);
  // 1. Parsing behaviour, trace and resolve-names bits.
  int32_t value = 0;
  uint16_t behavior = 0;
  // Only the three low bits come from this key; tracing and name resolving have keys of their own.
  if (section.Get("parsingBehaviorOnError", value) == 0) behavior = static_cast<uint16_t>(value & 0x7);
  // The wider permission implies the narrower ones. This order matters: going on always sets both
  // others, and going on after a bad path also means going on after a bad pattern, as a path's
  // error becomes its pattern's error.
  if (behavior & kGoOnAlways) behavior |= kGoOnWithPattern | kGoOnWithPath;
  if (behavior & kGoOnWithPath) behavior |= kGoOnWithPattern;
  value = 0;
  const char* debug[] = {"debug", nullptr};
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config != nullptr && config->Get("accessPatterns", value, debug) == 0 && value != 0) behavior |= kTrace;
  // Name resolving is on unless the key is present with 0. The value is set again after a failed
  // read, so whatever the lookup left in it does not count.
  value = 1;
  if (section.Get("resolveNames", value) != 0) value = 1;
  if (value != 0) behavior |= kResolveNames;
  parsingBehavior_ = behavior;
  // 2.
  if (smp_io* trace = Trace(Tracing())) {
    // The configuration may be null or a lookup that is not a ZrConfig; the cast then gives null
    // and the trace shows an empty file name.
    auto* full = dynamic_cast<ZrConfig*>(config);
    *trace << "\n***** Reading config file `" << (full != nullptr ? full->GetFileName().StrGet() : "") << "'\n";
  }
  // 3.
  if (section.Get("maxPreloadDepth", value) == 0) maxPreloadDepth_ = static_cast<uint16_t>(value);
  if (section.Get("defaultPreloadDepth", value) == 0) defaultPreloadDepth_ = static_cast<uint16_t>(value);
  if (section.Get("maxPreloadObjects", value) == 0) maxPreloadObjects_ = static_cast<uint16_t>(value);
  // 4.
  std::string used;
  // Having no used patterns is no error. The default pattern is still read below, and naming one
  // then fails because the list is empty.
  if (section.Get("usedPatterns", used) != 0) {
    if (smp_io* trace = Trace(Tracing())) *trace << "***** No access patterns found.\n";
  } else {
    int result = 0;
    for (const std::string& name : ZrSplitList(used)) {
      ZrString text(name.c_str());
      try {
        // The name goes in before its paths are read, since the number passed to ReadPattern is
        // derived from the new size. It stays even if the pattern fails, so later numbers do not
        // shift within the loop.
        patternNames_.push_back(text);
      } catch (const std::bad_alloc&) {
        result = ERR_ZR_OUT_OF_MEMORY;
        break;
      }
      int error = ReadPattern(static_cast<uint16_t>(ZR_FIRST_PATTERN_NUMBER + patternNames_.size() - 1), text);
      // The first error is kept. Going on lets the remaining patterns be read and traced, but the
      // kept error still empties the directory after the loop.
      if (error < 0 && result == 0) result = error;
      if (error < 0 && !TestParsingBehavior(kGoOnWithPattern)) break;
    }
    if (result < 0) {
      Empty();
      return result;
    }
  }
  // 5.
  return ReadDefaultPattern();
}

// Must run after the used patterns are read, because the name is looked up among them. A missing
// key is fine; a name outside the list is an error, though the patterns already read are kept.
int _ZrAccessPatternDir::ReadDefaultPattern() {
  const Section section(dict_, nullptr);
  std::string name;
  if (section.Get("defaultPattern", name) != 0) {
    if (smp_io* trace = Trace(Tracing())) *trace << "***** No default pattern found.\n";
    return 0;
  }
  uint16_t number = 0;
  if (FindPattern(ZrString(name.c_str()), number) != 0) {
    if (smp_io* trace = Trace(Tracing()))
      *trace << "***** Default pattern `" << name.c_str() << "' is not in used patterns.\n";
    return ERR_ZR_PATTERN_NOT_FOUND;
  }
  defaultPattern_ = number;
  if (smp_io* trace = Trace(Tracing())) *trace << "***** Default pattern is `" << name.c_str() << "'\n";
  return 0;
}

int _ZrAccessPatternDir::ReadPattern(uint16_t number, const ZrString& name) {
  if (smp_io* trace = Trace(Tracing())) *trace << "\n***** Reading pattern '" << name << "'. *****\n";
  const std::string patternName = name.StrGet();
  const Section section(dict_, &patternName);
  std::string paths;
  // A used pattern without a path list is valid: it keeps its name and number and has no entries.
  if (section.Get("pattern", paths) != 0) return 0;
  int result = 0;
  for (const std::string& path : ZrSplitList(paths)) {
    int error = AnalysePath(number, path);
    if (error < 0 && result == 0) result = error;
    if (error < 0 && !TestParsingBehavior(kGoOnWithPath)) break;
  }
  return result;
}

int _ZrAccessPatternDir::AnalysePath(uint16_t pattern, const std::string& text) {
  const bool tracing = Tracing();
  if (smp_io* trace = Trace(tracing)) *trace << "Analysing path '" << text.c_str() << "'\n";
  _ZrAccessPathParser parser(text, tracing ? _ZrAccessPathParser::kTrace : 0);
  _ZrAccessPath path;
  ZrClassId classId;
  bool known = false;
  // The steps sit in a lambda so that each early return still reaches the closing trace, which
  // reports the path as accepted or rejected with its error.
  auto analyse = [&]() -> int {
    // The length of a path is a 16-bit count.
    if (text.size() > 0xFFFF) return ERR_ZR_PATH_SYNTAX;
    // 2.
    bool transitive = false;
    int result = parser.ReadTransitive(transitive);
    if (result < 0) return result;
    std::string className;
    result = parser.ReadClassName(className);
    if (result < 0) return result;
    // 3.
    ZrMetaType* desc = nullptr;
    if (dict_ == nullptr) {
      result = ERR_ZR_NO_DICTIONARY;
    } else {
      result = dict_->Get(&desc, ZrString(className.c_str()));
      if (result < 0 || desc == nullptr) result = ERR_ZR_PATH_CLASS;
    }
    if (result < 0) {
      // With name resolving on, an unknown class rejects the path. With it off, the path is only
      // checked for form and, if good, accepted with 0 but not stored, as there is no class id to
      // file it under.
      if (ResolvesNames()) return result;
      desc = nullptr;
    }
    known = desc != nullptr;
    if (known) classId = desc->GetClassId();
    // 4.
    if (parser.AtEnd()) return ERR_ZR_PATH_SYNTAX;
    // 5.
    std::string memberPath;
    // Only a transitive path may end in a depth, so the loop stops at ":" just for those. In a
    // non-transitive path the ":" reaches ReadMemberStep and is refused there.
    while (!parser.AtEnd() && !(transitive && parser.Current() == ':')) {
      _ZrAccessPathMemberItem item;
      result = parser.ReadMemberStep(item);
      if (result < 0) return result;
      if (!memberPath.empty()) memberPath += '.';
      memberPath += item.memberName.StrGet();
      path.push_back(item);
    }
    if (path.empty()) return ERR_ZR_PATH_SYNTAX;
    // 6.
    if (ResolvesNames() && known) {
      ZrMetaClass* cls = desc->Cast2ZrMetaClass();
      if (cls == nullptr) return ERR_ZR_NO_CLASS;
      ZrMemberPath resolved;
      if (cls->ResolveMember(ZrString(memberPath.c_str()), resolved, 1, dict_) != 0 ||
          resolved.GetNumElements() == 0)
        return ERR_ZR_PATH_MEMBER;
      ZrMember* last = resolved.GetElement(resolved.GetNumElements() - 1);
      // Only the last member decides: it must be an on-demand reference or a container whose
      // linked description is an on-demand set.
      bool preloadable = last != nullptr && last->Cast2ZrOnDemandMember() != nullptr;
      if (!preloadable && last != nullptr && last->Cast2ZrContainerMember() != nullptr) {
        ZrMetaType* container = last->GetLinkedDesc();
        preloadable = container != nullptr && container->Cast2ZrMetaOnDemandSet() != nullptr;
      }
      if (!preloadable) return ERR_ZR_PATH_NOT_PRELOADABLE;
    }
    // 7.
    uint16_t depth = defaultPreloadDepth_;
    if (transitive && !parser.AtEnd()) {
      result = parser.ReadDepth(depth);
      if (result < 0) return result;
    }
    if (!parser.AtEnd()) return ERR_ZR_PATH_SYNTAX;
    // 8.
    if (!transitive || path.size() > 1) return ERR_ZR_NOT_IMPLEMENTED;
    // 9.
    for (_ZrAccessPathMemberItem& item : path) item.depth = depth;
    return known ? StorePath(classId, pattern, std::move(path)) : 0;
  };
  const int result = analyse();
  // 10.
  if (smp_io* trace = Trace(tracing)) {
    if (result >= 0)
      *trace << "Path '" << text.c_str() << "' accepted.\n\n";
    else
      *trace << "Path '" << text.c_str() << "' rejected (" << result << ": " << ErrorText(result).c_str() << ").\n\n";
  }
  return result;
}

namespace {

bool SameClass(const ZrClassId& a, const ZrClassId& b) { return a.number == b.number && a.version == b.version; }

// Orders by class number, then version, then pattern: class 5 version 1 with pattern 9 comes
// before class 5 version 2 with pattern 1. An equal key is not "before", so a lower_bound search
// stops right at a match. StorePath and FindPathes must both use this order.
bool Before(const _ZrAccessPathes& entry, const ZrClassId& id, uint16_t pattern) {
  if (entry.classId.number != id.number) return entry.classId.number < id.number;
  if (entry.classId.version != id.version) return entry.classId.version < id.version;
  return entry.pattern < pattern;
}

}  // namespace

int _ZrAccessPatternDir::StorePath(const ZrClassId& id, uint16_t pattern, _ZrAccessPath path) {
  try {
    // The key is in the lambda's captures; the null value passed to lower_bound is a mere
    // placeholder. The position found is also the place where a new entry keeps the list sorted,
    // so no later sort is needed.
    auto at = std::lower_bound(entries_.begin(), entries_.end(), nullptr,
                               [&](const std::unique_ptr<_ZrAccessPathes>& entry, std::nullptr_t) {
                                 return Before(*entry, id, pattern);
                               });
    if (at == entries_.end() || !SameClass((*at)->classId, id) || (*at)->pattern != pattern) {
      auto entry = std::make_unique<_ZrAccessPathes>();
      entry->classId = id;
      entry->dict = dict_;
      entry->pattern = pattern;
      at = entries_.insert(at, std::move(entry));
    }
    (*at)->paths.push_back(std::move(path));
  } catch (const std::bad_alloc&) {
    return ERR_ZR_OUT_OF_MEMORY;
  }
  return 0;
}

// The result belongs to the directory. Entries are held by pointer, so inserting others does not
// move it, but Empty destroys it.
const _ZrAccessPathes* _ZrAccessPatternDir::FindPathes(const ZrClassId& id, uint16_t pattern) const {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), nullptr,
                             [&](const std::unique_ptr<_ZrAccessPathes>& entry, std::nullptr_t) {
                               return Before(*entry, id, pattern);
                             });
  if (at == entries_.end() || !SameClass((*at)->classId, id) || (*at)->pattern != pattern) return nullptr;
  return at->get();
}

int _ZrAccessPatternDir::ForEachStep(ZrMetaClass* cls, ZrMember* member, uint16_t pattern, ZrClassDict* dict,
                                     const std::function<int(const ZrMemberAccessPatternStep&)>& add) {
  _ZrAccessPathIterator iterator(this, cls, member, pattern, dict);
  while (const _ZrAccessPathMemberItem* item = iterator.Next()) {
    ZrMemberAccessPatternStep step;
    step.depth = item->depth;
    step.rangeStart = item->rangeStart;
    step.rangeEnd = item->rangeEnd;
    // The first non-zero answer of the callback ends the walk and is returned unchanged.
    if (int result = add(step)) return result;
  }
  // An iterator without a valid directory counts as having no steps, not as a failure.
  return iterator.GetError() == ERR_ZR_INVALID_PARAMETER ? 0 : iterator.GetError();
}

// ---- The iterator

_ZrAccessPathIterator::_ZrAccessPathIterator(const _ZrAccessPatternDir* directory, ZrMetaClass* cls,
                                             ZrMember* member, uint16_t pattern, ZrClassDict* dict)
    : directory_(directory) {
  if (directory == nullptr) {
    error_ = ERR_ZR_INVALID_PARAMETER;
    return;
  }
  // A missing class or member leaves the iterator without paths and without setting an error, so
  // Next answers null at once.
  if (cls == nullptr || member == nullptr) return;
  // The name must be set before the search, which compares paths with it through Names.
  memberName_ = member->GetName();
  pathes_ = Search(cls, pattern, dict, 0);
  if (pathes_ != nullptr) count_ = pathes_->paths.size();
}

// Only the first step of a path is compared; deeper steps do not make a path apply to the member.
bool _ZrAccessPathIterator::Names(const _ZrAccessPathes* pathes) const {
  if (pathes == nullptr) return false;
  for (const _ZrAccessPath& path : pathes->paths)
    if (!path.empty() && path.front().memberName == memberName_) return true;
  return false;
}

// Depth first, the class before its bases and the bases in order. The first entry naming the
// member wins, and paths of further bases are not merged in. An entry that names only other
// members does not end the search: if Employee lists "boss" and its base Person lists "friends",
// asking Employee for "friends" finds Person's entry.
const _ZrAccessPathes* _ZrAccessPathIterator::Search(ZrMetaClass* cls, uint16_t pattern, ZrClassDict* dict,
                                                    int depth) {
  // The hierarchy is finite, but a broken one must not recurse for ever.
  if (cls == nullptr || depth > 64) return nullptr;
  const _ZrAccessPathes* own = directory_->FindPathes(cls->GetClassId(), pattern);
  if (Names(own)) return own;
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) break;
    ZrMetaType* base = BaseDescOf(inherit, dict);
    // A base without a description or with class number 0 is passed over, and the bases after it
    // are still searched.
    if (base == nullptr || base->GetClassId().number == 0) continue;
    if (const _ZrAccessPathes* found = Search(base->Cast2ZrMetaClass(), pattern, dict, depth + 1)) return found;
  }
  return nullptr;
}

// Passes over paths that start with another member, since an entry holds all paths of its class
// and pattern. The item returned lies inside the directory and must not be used after the
// directory is emptied or deleted.
const _ZrAccessPathMemberItem* _ZrAccessPathIterator::Next() {
  while (pathes_ != nullptr && position_ < count_) {
    const _ZrAccessPath& path = pathes_->paths[position_++];
    if (!path.empty() && path.front().memberName == memberName_) return &path.front();
  }
  return nullptr;
}
