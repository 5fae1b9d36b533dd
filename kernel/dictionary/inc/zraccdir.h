// Access patterns: the named lists of reference paths of a schema that say
// which referenced objects travel with a loaded object. The directory reads
// them once from the configuration (section "schemata\<dict>\accessPatterns"),
// checks each path against the class descriptions and keeps them sorted by
// class and pattern; afterwards it is read-only and answers the member
// predicate test of the member parameters through its iterator.
#ifndef ZRACCDIR_H
#define ZRACCDIR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrobjid.h"
#include "zrmemberpath.h"
#include "zrstring.h"

class ZrClassDict;
class ZrMember;
class ZrMetaClass;

#define ERR_ZR_PATH_SYNTAX (-4104)          // the access path is not in valid access path syntax
#define ERR_ZR_PATH_MEMBER (-4105)          // the access path names an unknown member
#define ERR_ZR_PATH_NOT_PRELOADABLE (-4106) // the last member is no on-demand member or on-demand set
#define ERR_ZR_PATTERN_NOT_FOUND (-4107)    // the access pattern is unknown
#define ERR_ZR_PATH_CLASS (-4111)           // the class of the access path is not in the dictionary

// One member step of a path.
struct _ZrAccessPathMemberItem {
  ZrString memberName;
  uint16_t depth = 0;        // 0 for a non-transitive step, else the path's depth
  uint16_t rangeStart = 1;   // start 1 and end 0: no range
  uint16_t rangeEnd = 0;     // 0xffff stands for "$", the last element

  bool IsTransitive() const { return depth != 0; }
  bool HasRange() const { return rangeEnd >= rangeStart; }
  bool WithinDepth(uint16_t level) const { return depth >= level; }
  bool InRange(uint32_t index, int last) const {
    if (rangeStart <= index && index <= rangeEnd) return true;
    return last != 0 && rangeStart == 0xFFFF && rangeEnd == 0xFFFF;
  }
};

using _ZrAccessPath = std::vector<_ZrAccessPathMemberItem>;

// The paths of one class and one pattern.
struct _ZrAccessPathes {
  ZrClassId classId;
  ZrClassDict* dict = nullptr;  // not owned
  uint16_t pattern = 0;
  std::vector<_ZrAccessPath> paths;
};

// The reader of one path text, part by part; every part answers 0 or
// -4104 and leaves the position behind what it accepted. Letters are A to Z,
// a to z and "_", digits 0 to 9.
class _ZrAccessPathParser {
 public:
  static const uint16_t kTrace = 0x10;
  _ZrAccessPathParser(const std::string& text, uint16_t flags);

  // "*." or nothing; "*" without "." fails.
  int ReadTransitive(bool& transitive);
  // A name, optionally "@" and a second name; "\." in the first name is a
  // dot of the name (the backslash removed).
  int ReadClassName(std::string& name);
  // "." name and an optional range "[" bound "-" bound "]".
  int ReadMemberStep(_ZrAccessPathMemberItem& item);
  // ":" and 1 to 4 digits, not 0.
  int ReadDepth(uint16_t& depth);

  bool AtEnd() const { return position_ >= text_.size(); }
  char Current() const { return AtEnd() ? '\0' : text_[position_]; }
  std::string Rest() const { return text_.substr(position_ < text_.size() ? position_ : text_.size()); }

 private:
  bool ReadName(std::string& name, bool allowEscapedDot);
  int ReadBound(uint16_t& bound);
  // 1 to 4 digits.
  int ReadNumber(uint16_t& number);
  bool Tracing() const { return (flags_ & kTrace) != 0; }

  std::string text_;
  size_t position_ = 0;
  uint16_t flags_;
};

// The access patterns of one dictionary.
class _ZrAccessPatternDir : public ZrAccessPatternStepSource {
 public:
  static const uint16_t kGoOnWithPattern = 0x1;
  static const uint16_t kGoOnWithPath = 0x2;
  static const uint16_t kGoOnAlways = 0x4;
  static const uint16_t kTrace = 0x10;
  static const uint16_t kResolveNames = 0x20;

  explicit _ZrAccessPatternDir(ZrClassDict* dict);
  ~_ZrAccessPatternDir() override;

  // A directory with the defaults, filled from the process configuration;
  // -2030 when it cannot be made, else the result of reading. The
  // directory is handed out even when reading failed.
  static int CreateAccessPatternDir(ZrClassDict* dict, _ZrAccessPatternDir*& directory);
  // The destroy function that ZrClassDict::SetAccessPatternDir takes.
  static void Destroy(void* directory);

  // Reads the configuration (first error, or 0); an error while reading
  // the patterns leaves the directory empty.
  int ReadConfig();
  // Analyses one path of a pattern and stores it.
  int AnalysePath(uint16_t pattern, const std::string& text);

  int FindPattern(const ZrString& name, uint16_t& number) const;
  int GetPatternName(uint16_t number, ZrString& name) const;
  uint16_t GetDefaultPattern() const { return defaultPattern_; }
  uint16_t GetDefaultPreloadDepth() const { return defaultPreloadDepth_; }
  uint16_t GetMaxPreloadDepth() const { return maxPreloadDepth_; }
  uint16_t GetMaxPreloadObjects() const { return maxPreloadObjects_; }
  bool TestParsingBehavior(uint16_t bits) const { return (parsingBehavior_ & bits) != 0; }
  bool ResolvesNames() const { return (parsingBehavior_ & kResolveNames) != 0; }
  uint16_t GetParsingBehavior() const { return parsingBehavior_; }
  ZrClassDict* GetDictionary() const { return dict_; }

  // The entry of (class id, pattern), or null.
  const _ZrAccessPathes* FindPathes(const ZrClassId& id, uint16_t pattern) const;
  size_t NumPathes() const { return entries_.size(); }
  const _ZrAccessPathes* GetPathes(size_t i) const { return i < entries_.size() ? entries_[i].get() : nullptr; }
  size_t NumPatterns() const { return patternNames_.size(); }

  int ForEachStep(ZrMetaClass* cls, ZrMember* member, uint16_t pattern, ZrClassDict* dict,
                  const std::function<int(const ZrMemberAccessPatternStep&)>& add) override;

 private:
  _ZrAccessPatternDir(const _ZrAccessPatternDir&) = delete;
  _ZrAccessPatternDir& operator=(const _ZrAccessPatternDir&) = delete;

  int ReadPattern(uint16_t number, const ZrString& name);
  int ReadDefaultPattern();
  void Empty();
  bool Tracing() const { return (parsingBehavior_ & kTrace) != 0; }
  int StorePath(const ZrClassId& id, uint16_t pattern, _ZrAccessPath path);
  ZrClassDict* dict_;  // not owned
  std::vector<ZrString> patternNames_;
  std::vector<std::unique_ptr<_ZrAccessPathes>> entries_;  // by class id, then pattern
  uint16_t defaultPattern_ = 0;
  uint16_t defaultPreloadDepth_ = 5;
  uint16_t maxPreloadDepth_ = 5;
  uint16_t maxPreloadObjects_ = 50;
  uint16_t parsingBehavior_ = 0;
};

// The first steps of the paths that apply to a member of a class under a
// pattern: those of the class's own entry when one of its paths starts with
// the member, else those of the first base class (in order, depth first)
// that has such an entry.
class _ZrAccessPathIterator {
 public:
  _ZrAccessPathIterator(const _ZrAccessPatternDir* directory, ZrMetaClass* cls, ZrMember* member,
                        uint16_t pattern, ZrClassDict* dict);
  // The next matching step, or null at the end.
  const _ZrAccessPathMemberItem* Next();
  int GetError() const { return error_; }

 private:
  const _ZrAccessPathes* Search(ZrMetaClass* cls, uint16_t pattern, ZrClassDict* dict, int depth);
  bool Names(const _ZrAccessPathes* pathes) const;

  int error_ = 0;
  size_t position_ = 0;
  size_t count_ = 0;
  ZrString memberName_;
  const _ZrAccessPathes* pathes_ = nullptr;
  const _ZrAccessPatternDir* directory_;
};

#endif
