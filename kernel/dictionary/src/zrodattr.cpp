// Class attributes in the configuration: ReadAttributes of a persistent
// class takes its indexes ("useIndexes" and the index sections), its extent
// switch and the members that start with null values from section
// "schemata\<dict>\classes\<class>"; WriteAttributes writes the class's
// index descriptions back into a configuration tree in the same layout.
#include <string>
#include <utility>
#include <vector>

#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdictcodes.h"
#include "zrtextlist.h"
#include "zrerror.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmetatype.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

// ReadAttributes sets this bit on members that start with null values. Nothing here clears it, so
// a configuration value of 0 leaves a bit set earlier in place.
const uint32_t kNullValueModifier = 0x400;
const uint16_t kNoExtent = 0x4;
// The one negative code that does not cost the index its description: ReadIndex still builds one
// if an entry was made, and passes the code on to be reported. ReadAttributes also puts it in when
// ReadIndex gives neither a description nor an error.
const int kNoDescription = -5103;
const int kMemberNotResolved = -2105;

// A std::string must not be built from a null pointer, so a string without text becomes "".
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// A section path of components with the empty end behind.
class Path {
 public:
  // The configuration calls get only a pointer and no length, so the empty string behind the last
  // component marks the end. `Path{}` holds nothing but that end mark and so names the root of the
  // configuration.
  Path(std::initializer_list<std::string> components) {
    for (const std::string& c : components) parts_.push_back(ZrString(c.c_str()));
    parts_.push_back(ZrString());
  }
  // The pointer goes into the vector of this object, so the Path has to outlive the call that uses
  // it. A temporary in the same expression is enough.
  const ZrString* Get() const { return parts_.data(); }

 private:
  std::vector<ZrString> parts_;
};

// Reads keys of one section of the configuration.
class Reader {
 public:
  // The path is taken by value and moved in, so a Reader may be built from a temporary Path and
  // kept.
  Reader(ZrConfig* config, Path path) : config_(config), path_(std::move(path)) {}
  // `value` is written only when the key is found, so a caller can preset its default, as
  // ReadFulltext does with the extractor "generic".
  bool Has(const char* key, std::string& value) const {
    ZrString text;
    if (config_->Get(ZrString(key), text, path_.Get()) != 0) return false;
    value = Text(text);
    return true;
  }
  bool Flag(const char* key, unsigned short& value) const {
    return config_->Get(ZrString(key), value, path_.Get()) == 0;
  }
  bool Number(const char* key, int32_t& value) const {
    return config_->Get(ZrString(key), value, path_.Get()) == 0;
  }

 private:
  ZrConfig* config_;
  Path path_;
};

// The state of one ReadAttributes call.
struct Reading {
  ZrConfig* config;
  ZrClassDict* dict;
  ZrMetaPersClass* cls;
  std::string dictName;
  bool trace;

  // Null while tracing is off, and whenever there is no console, which is why callers test the
  // pointer before they write to it.
  smp_io* Trace() const { return trace ? GetConsole() : nullptr; }
  Path IndexPath(const std::string& index) const { return Path{"schemata", dictName, "indexes", index}; }
  Path IndexPath(const std::string& index, const char* kind, const std::string& name) const {
    return Path{"schemata", dictName, "indexes", index, kind, name};
  }
};

// Accepts null, so error paths can call it for an entry that was never made, such as the compound
// entry of an index with a single member.
void Release(ZrObject* object) {
  if (object != nullptr) object->Forget(nullptr, nullptr);
}

// Decides whether a full-text entry may do without "explicit". A typed member counts by its type
// id, a container member only by its link name, which must be one of the three string sets; other
// members are not strings.
bool IsStringMember(ZrMember* member) {
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) return typed->GetTypeId() == kZrTypeString;
  if (member->Cast2ZrContainerMember() != nullptr) {
    const std::string link = Text(member->GetLinkName());
    return link == "ZrStringLSet" || link == "ZrStringCSet" || link == "ZrStringHSet";
  }
  return false;
}

// Copies every key that "parameters" of the section names.
void CopyParameters(const Reading& r, const Path& section, ZrParameterSet& parameters) {
  std::string names;
  if (!Reader(r.config, section).Has("parameters", names)) return;
  // The name is a copy because leading blanks are cut from it. WriteFulltext joins names with ",
  // ", so the blank behind the comma would otherwise become part of the next key.
  for (std::string name : ZrSplitList(names)) {
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    std::string value;
    if (Reader(r.config, section).Has(name.c_str(), value)) {
      parameters.Append(ZrString(name.c_str()), ZrString(value.c_str()), 1);
      if (smp_io* t = r.Trace()) *t << name.c_str() << " = " << value.c_str() << "\n";
    } else if (smp_io* t = r.Trace()) {
      *t << name.c_str() << " not found\n";
    }
  }
}

// Step 4 of reading an index definition: the full-text entry.
int ReadFulltext(const Reading& r, const std::string& index, const std::string& members, ZrIdxDesc* idx,
                 std::string service) {
  // Results: 0 with an entry added; kNoDescription with an entry added but its "explicit" setting
  // overruled; 1 for a definition that is dropped without an error code of its own;
  // kMemberNotResolved when the member is unknown. The entry is appended to `idx` before its
  // parameters are filled in, so from then on the work goes through the pointer kept here.
  const Reader section(r.config, r.IndexPath(index));
  if (members.find(',') != std::string::npos) {
    if (smp_io* t = r.Trace()) *t << "Error: fulltext index can't be compound\n";
    return 1;
  }
  // `service` is a local copy, so the default chosen here reaches the index description, the entry
  // and the path of the service section below alike. ReadIndex later takes the service name back
  // from `idx`.
  if (service.empty()) service = "verity";
  idx->SetServiceName(ZrString(service.c_str()));
  ZrMemberPath path;
  if (r.cls->ResolveMember(ZrString(members.c_str()), path, 0, r.dict) != 0 || path.GetNumElements() == 0) {
    if (smp_io* t = r.Trace()) *t << "Error: Member " << members.c_str() << " not found\n";
    return kMemberNotResolved;
  }
  // A path such as "a.b" resolves to two elements and is refused: a full-text entry holds one
  // member name and has no chain of class entries before it.
  if (path.GetNumElements() > 1) {
    if (smp_io* t = r.Trace()) *t << "Error: cannot use complex member\n";
    return 1;
  }
  ZrMember* member = path.GetElement(0);
  auto* entry = new ZrIdxFulltextEntry(r.dict, nullptr, ZrNoSurrTuple);
  entry->SetMemberName(member->GetName());
  entry->SetSignificance(10);
  entry->SetServiceName(ZrString(service.c_str()));
  idx->AppendIdxEntry(entry);
  int result = 0;
  const bool needsExplicit = !IsStringMember(member);
  unsigned short isExplicit = needsExplicit ? 1 : 0;
  // A member that is not a string has to be explicit. With "explicit" configured as 0 for such a
  // member, the value is forced back to 1 and the result becomes kNoDescription: the index is
  // still made, and the caller reports the code. A string member without the key gets "false".
  if (section.Flag("explicit", isExplicit) && isExplicit == 0 && needsExplicit) {
    isExplicit = 1;
    result = kNoDescription;
  }
  ZrParameterSet& parameters = entry->Parameters();
  parameters.Append(ZrString("explicit"), ZrString(isExplicit ? "true" : "false"), 1);
  if (smp_io* t = r.Trace()) *t << "explicit=" << (isExplicit ? "true" : "false") << "\n";
  unsigned short defaultValue = 0;
  if (section.Flag("defaultValue", defaultValue) && defaultValue != 0)
    parameters.Append(ZrString("defaultValue"), ZrString("true"), 1);
  std::string extractor = "generic";
  section.Has("extractor", extractor);
  parameters.Append(ZrString("extractor"), ZrString(extractor.c_str()), 1);
  const Path extractorPath = r.IndexPath(index, "extractors", extractor);
  if (extractor == "generic") {
    // A list becomes one parameter per item under the same name: includeMembers with the items a
    // and b gives two parameters called includeMembers. WriteFulltext joins them again, so its
    // kGenericLists must hold the same names as this loop.
    for (const char* list : {"includeType", "includeMembers", "excludeMembers"}) {
      std::string items;
      if (!Reader(r.config, extractorPath).Has(list, items)) continue;
      for (const std::string& item : ZrSplitList(items)) parameters.Append(ZrString(list), ZrString(item.c_str()), 1);
    }
  }
  CopyParameters(r, extractorPath, parameters);
  const Path servicePath = r.IndexPath(index, "services", service);
  std::string serviceParameters;
  if (Reader(r.config, servicePath).Has("parameters", serviceParameters))
    if (smp_io* t = r.Trace()) *t << "Index service parameter " << serviceParameters.c_str() << "\n";
  // Extractor and service parameters go into the same set with nothing to tell them apart
  // afterwards.
  CopyParameters(r, servicePath, parameters);
  return result;
}

// A member entry (with its class entries) for one member path; null on
// failure with the code in `result`.
ZrIdxEntry* BuildMemberEntry(const Reading& r, const std::string& index, const std::string& memberPath,
                             bool compound, int& result) {
  // Turns a path into a chain: all elements but the last become class entries, each holding the
  // next as its sub-entry, and the last becomes the member entry. For "a.b.c" that is class entry
  // a, class entry b, member entry c, and a is returned. `result` is written only on a problem, so
  // a code from an earlier component of a compound index survives a later good one.
  ZrMemberPath path;
  if (r.cls->ResolveMember(ZrString(memberPath.c_str()), path, 1, r.dict) != 0 || path.GetNumElements() == 0) {
    if (smp_io* t = r.Trace()) *t << "Error: Member " << memberPath.c_str() << " could not be resolved\n";
    result = kMemberNotResolved;
    return nullptr;
  }
  const unsigned long count = path.GetNumElements();
  if (compound && path.GetElement(count - 1)->Cast2ZrContainerMember() != nullptr) {
    if (smp_io* t = r.Trace())
      *t << "Error: Set member " << memberPath.c_str() << " can not be used in compound indexes\n";
    // Only the code is set and the entry is still built, so the compound index keeps this
    // component and the code is reported with it.
    result = kNoDescription;
  }
  ZrIdxEntry* first = nullptr;
  ZrIdxClassEntry* previous = nullptr;
  ZrIdxMemberEntry* last = nullptr;
  for (unsigned long i = 0; i < count; ++i) {
    ZrIdxEntry* entry = nullptr;
    if (i + 1 < count) {
      auto* step = new ZrIdxClassEntry(r.dict, nullptr, ZrNoSurrTuple);
      step->SetMemberName(path.GetElement(i)->GetName());
      entry = step;
    } else {
      last = new ZrIdxMemberEntry(r.dict, nullptr, ZrNoSurrTuple);
      last->SetMemberName(path.GetElement(i)->GetName());
      entry = last;
    }
    // The link is made before `previous` moves on. `first` stays at the head, which is what the
    // caller appends, while `last` is the member entry that takes the settings below; it is set
    // because the path has at least one element.
    if (previous != nullptr) previous->SetSubEntry(entry);
    if (first == nullptr) first = entry;
    previous = entry->cast2ZrIdxClassEntry();
  }
  // The section is named by the whole member path as one component, so for "a.b" the last part is
  // "a.b" and not a and then b. WriteMember uses the same layout.
  const Reader section(r.config, r.IndexPath(index, "members", memberPath));
  int32_t significance = 0;
  if (section.Number("significance", significance)) {
    last->SetSignificance(static_cast<short>(significance));
    if (smp_io* t = r.Trace()) *t << "significance=" << significance << "\n";
  }
  unsigned short lexical = 0;
  // Without the key the entry keeps the setting it was created with; only a value that is present
  // sets or clears it.
  if (section.Flag("lexicalOrder", lexical)) {
    if (lexical != 0)
      last->SetUseCodeset();
    else
      last->ClearUseCodeset();
    if (smp_io* t = r.Trace()) *t << "lexicalOrder=" << (lexical != 0 ? "true" : "false") << "\n";
  }
  return first;
}

// Step 5 of reading an index definition: member and compound entries.
int ReadMemberIndex(const Reading& r, const std::string& index, const std::string& members, ZrIdxDesc* idx) {
  const std::vector<std::string> paths = ZrSplitList(members);
  const bool compound = paths.size() > 1;
  ZrIdxCompoundEntry* compoundEntry = nullptr;
  if (compound) {
    compoundEntry = new ZrIdxCompoundEntry(r.dict, nullptr, ZrNoSurrTuple);
    if (smp_io* t = r.Trace()) *t << "Compound index\n";
  }
  int result = 0;
  ZrIdxEntry* single = nullptr;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (smp_io* t = r.Trace()) *t << paths[i].c_str() << "\n";
    ZrIdxEntry* entry = BuildMemberEntry(r, index, paths[i], compound, result);
    if (entry == nullptr) {
      // Ends the whole index at the first component that can't be resolved, dropping the
      // components gathered so far. `idx` is left to ReadIndex, which releases it on this result.
      Release(compoundEntry);
      return result;
    }
    if (!compound) {
      single = entry;
      break;
    }
    unsigned short descending = 0;
    if (Reader(r.config, r.IndexPath(index, "members", paths[i])).Flag("descending", descending)) {
      if (smp_io* t = r.Trace()) *t << "descending=" << (descending != 0 ? "true" : "false") << "\n";
      // The first component can't be descending; the setting is noted in the trace and ignored,
      // with no error. If members is "a,b" and both are marked descending, only b becomes so. A
      // single member never gets here, as the loop ends before.
      if (descending != 0 && i == 0) {
        if (smp_io* t = r.Trace()) *t << "Info: Descending not allowed on first component of an index\n";
      } else if (descending != 0) {
        entry->SetDescending();
      }
    }
    compoundEntry->Append(entry);
  }
  ZrIdxEntry* top = compound ? static_cast<ZrIdxEntry*>(compoundEntry) : single;
  unsigned short unique = 0;
  if (Reader(r.config, r.IndexPath(index)).Flag("unique", unique)) {
    if (smp_io* t = r.Trace()) *t << "unique=" << (unique != 0 ? "true" : "false") << "\n";
    // Uniqueness belongs to the index as a whole, so it is set on the top entry: the compound
    // entry, or the head of the single chain.
    if (unique != 0) top->SetUnique();
  }
  // When the append fails, `idx` does not hold the entry, so it is released here. An earlier code
  // is kept; otherwise 1 tells ReadIndex to drop the description.
  if (idx->AppendIdxEntry(top) != 0) {
    Release(top);
    return result != 0 ? result : 1;
  }
  return result;
}

// One index definition; `out` is the description made, or null.
int ReadIndex(const Reading& r, const std::string& index, ZrIndexDesc*& out) {
  // `out` and the result are independent: a description can come together with kNoDescription, and
  // null can come with 0. The caller has to look at both.
  out = nullptr;
  const Reader section(r.config, r.IndexPath(index));
  // 1.
  ZrMetaClass* carrier = r.cls;
  std::string className;
  if (section.Has("class", className)) {
    if (smp_io* t = r.Trace()) *t << "class=" << className.c_str() << "\n";
    // The index may be declared on another class of the hierarchy, and its description then
    // carries that class's name. An unknown class is reported on the console even when tracing is
    // off.
    carrier = FindClassInHierarchy(r.cls, ZrString(className.c_str()));
    if (carrier == nullptr) {
      if (smp_io* console = GetConsole()) *console << "Error: class " << className.c_str() << " is not defined\n";
      return ERR_ZR_NO_CLASS;
    }
  }
  // A carrier that is not persistent gives no description and 0, which ReadAttributes then reports
  // as kNoDescription.
  if (carrier->Cast2ZrMetaPersClass() == nullptr) return 0;
  // 2.
  auto* idx = new ZrIdxDesc(r.dict, nullptr, ZrNoSurrTuple);
  idx->SetIndexName(ZrString(index.c_str()));
  idx->SetClassName(carrier->GetName());
  unsigned short fulltext = 0;
  if (section.Flag("fulltext", fulltext))
    if (smp_io* t = r.Trace()) *t << "fulltext=" << (fulltext != 0 ? "true" : "false") << "\n";
  std::string service;
  if (section.Has("service", service)) {
    if (smp_io* t = r.Trace()) *t << "service=" << service.c_str() << "\n";
    idx->SetServiceName(ZrString(service.c_str()));
  }
  // 3.
  std::string members;
  if (!section.Has("members", members)) {
    if (smp_io* t = r.Trace()) *t << "Error: no member given\n";
    Release(idx);
    return 0;
  }
  // 4. and 5.; a positive answer stands for "no description, no error".
  int result = fulltext != 0 ? ReadFulltext(r, index, members, idx, service) : ReadMemberIndex(r, index, members, idx);
  // Three cases drop the description: a positive result, a negative one other than kNoDescription,
  // and no entry at all. A full-text index over two members, for example, gives 1, which becomes 0
  // with a null `out`; an unresolved member gives -2105, which is passed on. With -5103 and an
  // entry present, the code goes on to step 6 and returns -5103 beside the description.
  if (result > 0 || (result < 0 && result != kNoDescription) || idx->GetNumEntries() == 0) {
    Release(idx);
    return result > 0 ? 0 : result;
  }
  // 6.
  out = new ZrIndexDesc(r.dict, nullptr, ZrNoSurrTuple);
  out->SetIndexName(ZrString(index.c_str()));
  out->SetServiceName(idx->GetServiceName());
  out->SetDesc(idx);
  return result;
}

// Positions that can't be read are passed over rather than ending the search, since a later one
// may still hold the name.
bool HasIndex(ZrMetaPersClass* cls, const std::string& name) {
  for (long i = 0; i < static_cast<long>(cls->GetNumIdxDescs()); ++i) {
    ZrIndexDesc* desc = nullptr;
    if (cls->GetIdxDesc(desc, i, ZrSTART) == 0 && desc != nullptr && Text(desc->GetIndexName()) == name) return true;
  }
  return false;
}

}  // namespace

// A bad index definition does not stop the reading: the first error is kept as the result while
// the remaining indexes, the extent switch and the null values are still handled. A caller that
// gets an error therefore has a class with the rest of its attributes set.
int ZrMetaPersClass::ReadAttributes(ZrConfig* config, ZrClassDict* dict) {
  if (config == nullptr || dict == nullptr) return 0;
  Reading r{config, dict, this, Text(dict->GetLogicalName()), false};
  // 1.
  unsigned short trace = 0;
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  // Has to come before the first Trace() call, as `r` starts with tracing off.
  r.trace = config->Get(ZrString("attributes"), trace, debug) == 0 && trace != 0;
  if (smp_io* t = r.Trace()) *t << "Reading attributes for " << r.dictName.c_str() << "\\" << GetName() << "\n";
  const std::string className = Text(GetName());
  const Path classPath{"schemata", r.dictName, "classes", className};
  const Reader classSection(config, classPath);
  // 2.
  int result = 0;
  std::string useIndexes;
  if (classSection.Has("useIndexes", useIndexes)) {
    if (smp_io* t = r.Trace()) *t << "useIndexes=" << useIndexes.c_str() << "\n";
    for (const std::string& name : ZrSplitList(useIndexes)) {
      // An index the class already has is left as it is, so reading the attributes again does not
      // add it twice or change it.
      if (HasIndex(this, name)) continue;
      if (smp_io* t = r.Trace()) *t << "Index definition for " << name.c_str() << "\n";
      ZrIndexDesc* desc = nullptr;
      int error = ReadIndex(r, name, desc);
      if (desc == nullptr && error == 0) error = kNoDescription;
      // The description is appended even when `error` is set, because kNoDescription can come with
      // a usable one. One the class does not accept is released here.
      if (desc != nullptr && AppendIdxDesc(desc) != 0) Release(desc);
      if (error != 0) {
        if (smp_io* console = GetConsole()) {
          char buffer[ZR_ERROR_TEXT_SIZE] = {};
          const char* text = ZrError(buffer, "", error, 1);
          *console << "Error " << error << " occured : " << (text != nullptr ? text : "") << "\n"
                   << "...continuing\n";
        }
        if (result == 0) result = error;
      }
    }
  }
  // 3.
  unsigned short hasExtent = 0;
  if (classSection.Flag("hasExtent", hasExtent)) {
    if (smp_io* t = r.Trace()) *t << "hasExtent=" << (hasExtent != 0 ? "true" : "false") << "\n";
    // Class attribute 0x4, the one MakeExtent asks; the description's own
    // attribute word carries purge marks and change flags.
    const uint16_t attributes = GetClassAttributes();
    // The bit means "no extent", so the switch is inverted: attributes 0x6 become 0x2 with
    // hasExtent=1 and stay 0x6 with hasExtent=0. Without the key the attributes are not touched.
    // The cast is needed because the operators compute in int.
    SetClassAttributes(static_cast<uint16_t>(hasExtent != 0 ? attributes & ~kNoExtent : attributes | kNoExtent));
  }
  // 4.
  unsigned short nullValues = 0;
  // The value is looked for in the class section, then in the dictionary's, then at the root; if
  // none has it, it is 0.
  const bool forClass = classSection.Flag("initializeWithNullValues", nullValues);
  if (!forClass && !Reader(config, Path{"schemata", r.dictName}).Flag("initializeWithNullValues", nullValues))
    Reader(config, Path{}).Flag("initializeWithNullValues", nullValues);
  for (long i = 0;; ++i) {
    ZrMember* member = nullptr;
    if (GetMember(member, i, ZrSTART) != 0 || member == nullptr) break;
    unsigned short value = nullValues;
    // A value in the class section holds for all members, and their own sections are not read.
    // Otherwise the member's section can override the inherited one: with 1 at the dictionary and
    // 0 at member x, the other members get the bit and x does not.
    if (!forClass)
      Reader(config, Path{"schemata", r.dictName, "classes", className, "members", Text(member->GetName())})
          .Flag("initializeWithNullValues", value);
    if (value == 0) continue;
    member->SetModifierBits(kNullValueModifier);
    if (smp_io* t = r.Trace()) *t << member->GetName() << " initializing with null value\n";
  }
  // 5.
  return result;
}

namespace {

// Writes the index descriptions of a class into a tree.
struct Writing {
  ZrConfigTree* tree;
  std::string dictName;

  void Set(const Path& path, const char* key, const std::string& value) const {
    tree->Set(ZrString(key), ZrString(value.c_str()), path.Get());
  }
  Path IndexPath(const std::string& index) const { return Path{"schemata", dictName, "indexes", index}; }
};

// Parameters with these names are written as joined lists for the "generic" extractor. A name
// added only here or only in ReadFulltext would be written in one form and read in the other.
const char* const kGenericLists[] = {"includeType", "includeMembers", "excludeMembers"};

void WriteFulltext(const Writing& w, const std::string& index, const std::string& path, ZrIdxFulltextEntry* entry) {
  const Path section = w.IndexPath(index);
  w.Set(section, "members", path);
  w.Set(section, "fulltext", "true");
  w.Set(section, "service", Text(entry->GetServiceName()));
  ZrParameterSet& parameters = entry->Parameters();
  std::string extractor = "generic";
  std::vector<std::pair<std::string, std::string>> rest;
  // The parameters are first sorted into `rest`, because the section they go to is named by the
  // extractor, which may come anywhere in the set. Everything except "explicit" and "extractor"
  // ends up there, "defaultValue" included.
  for (uint32_t i = 0; i < parameters.GetNum(); ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    if (parameters.Element(i, name, value) != 0 || name == nullptr || value == nullptr) continue;
    const std::string key = Text(*name);
    if (key == "explicit") {
      w.Set(section, "explicit", Text(*value));
    } else if (key == "extractor") {
      extractor = Text(*value);
      w.Set(section, "extractor", extractor);
    } else {
      rest.emplace_back(key, Text(*value));
    }
  }
  std::string names;
  const Path extractorPath{"schemata", w.dictName, "indexes", index, "extractors", extractor};
  for (const auto& [key, value] : rest) {
    bool list = false;
    for (const char* l : kGenericLists) list = list || (extractor == "generic" && key == l);
    if (list) {
      std::string items;
      ZrString present;
      // The items come one by one, so each is added behind the text already in the tree: a is
      // written first, then b finds "a" and writes "a,b". Items the tree held before are kept in
      // front.
      if (w.tree->Get(ZrString(key.c_str()), present, extractorPath.Get()) == 0) items = Text(present) + ",";
      w.Set(extractorPath, key.c_str(), items + value);
      continue;
    }
    names += (names.empty() ? "" : ", ") + key;
  }
  // CopyParameters reads only keys named in "parameters", so this line is what makes the values
  // written below readable again. The lists are left out because ReadFulltext looks for them by
  // name.
  if (!names.empty()) w.Set(extractorPath, "parameters", names);
  for (const auto& [key, value] : rest) {
    bool list = false;
    for (const char* l : kGenericLists) list = list || (extractor == "generic" && key == l);
    if (!list) w.Set(extractorPath, key.c_str(), value);
  }
}

void WriteMember(const Writing& w, const std::string& index, const std::string& path, ZrIdxMemberEntry* entry,
                 bool inCompound) {
  // In a compound index, "members" and "unique" are written once by WriteChain for the whole
  // index; a component writing them too would replace the joined list with its own path.
  if (!inCompound) {
    w.Set(w.IndexPath(index), "members", path);
    if (entry->IsUnique()) w.Set(w.IndexPath(index), "unique", "true");
  }
  // `path` must be the same text that stands in "members", since BuildMemberEntry finds this
  // section by it.
  const Path section{"schemata", w.dictName, "indexes", index, "members", path};
  if (entry->UseCodeset()) w.Set(section, "lexicalOrder", "true");
  if (entry->IsDescending()) w.Set(section, "descending", "true");
  if (entry->GetSignificance() > 0) w.Set(section, "significance", std::to_string(entry->GetSignificance()));
}

// Walks one chain of entries; `path`, the member path text so far, becomes
// the text of its end. False for a chain nested in itself (past the depth
// of ZrIdxEntryNesting), which ends the walk with nothing more written.
bool WriteChain(const Writing& w, const std::string& index, ZrIdxEntry* entry, bool inCompound, std::string& path) {
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return false;
  if (entry == nullptr) return true;
  if (ZrIdxClassEntry* step = entry->cast2ZrIdxClassEntry()) {
    // The dot is added before going down, so the class entries a and b with member c give "a.b.c",
    // the form that ResolveMember is given on reading.
    path += Text(step->GetMemberName()) + ".";
    return WriteChain(w, index, step->GetSubEntry(), inCompound, path);
  }
  if (ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry()) {
    if (compound->IsUnique()) w.Set(w.IndexPath(index), "unique", "true");
    std::string members;
    for (long i = 0; i < static_cast<long>(compound->GetNumEntry()); ++i) {
      ZrIdxEntry* component = nullptr;
      if (compound->Get(component, i, ZrSTART) != 0 || component == nullptr) break;
      // Each component starts with an empty text, as its path begins at the class again;
      // components a.b and c give the members "a.b,c".
      std::string text;
      // Giving up here leaves the index without its joined "members", although sections of earlier
      // components may already be in the tree.
      if (!WriteChain(w, index, component, true, text)) return false;
      members += (i == 0 ? "" : ",") + text;
    }
    path += members;
    w.Set(w.IndexPath(index), "members", path);
  } else if (ZrIdxFulltextEntry* fulltext = entry->cast2ZrIdxFulltextEntry()) {
    path += Text(fulltext->GetMemberName());
    WriteFulltext(w, index, path, fulltext);
  } else if (ZrIdxMemberEntry* member = entry->cast2ZrIdxMemberEntry()) {
    path += Text(member->GetMemberName());
    WriteMember(w, index, path, member, inCompound);
  }
  return true;
}

}  // namespace

int ZrMetaPersClass::WriteAttributes(ZrConfigTree* tree, ZrClassDict* dict) {
  if (tree == nullptr || dict == nullptr) return 0;
  Writing w{tree, Text(dict->GetLogicalName())};
  ZrConfig* config = tree->GetConfig();
  unsigned short trace = 0;
  const ZrString debug[] = {ZrString("debug"), ZrString()};
  if (config != nullptr && config->Get(ZrString("attributes"), trace, debug) == 0 && trace != 0)
    if (smp_io* t = GetConsole()) *t << "Writing attributes for " << w.dictName.c_str() << "\\" << GetName() << "\n";
  // 1.
  if (GetNumIdxDescs() == 0) return 0;
  // 2.
  std::string names;
  std::vector<ZrIndexDesc*> descs;
  for (long i = 0; i < static_cast<long>(GetNumIdxDescs()); ++i) {
    ZrIndexDesc* desc = nullptr;
    if (GetIdxDesc(desc, i, ZrSTART) != 0 || desc == nullptr) continue;
    // The separator depends on the descriptions collected and not on the position, so a skipped
    // first position leaves no comma in front.
    names += (descs.empty() ? "" : ",") + Text(desc->GetIndexName());
    descs.push_back(desc);
  }
  w.Set(Path{"schemata", w.dictName, "classes", Text(GetName())}, "useIndexes", names);
  // 3.
  for (ZrIndexDesc* desc : descs) {
    ZrIdxDesc* idx = desc->GetDesc();
    // An index without an inner description appears only by its name in "useIndexes".
    if (idx == nullptr) continue;
    const std::string index = Text(desc->GetIndexName());
    // The class that carries the index is written, which may differ from this one; ReadIndex looks
    // it up in the hierarchy again.
    w.Set(w.IndexPath(index), "class", Text(idx->GetClassName()));
    ZrIdxEntry* entry = nullptr;
    std::string path;
    // A chain that WriteChain gives up on does not stop the other indexes, and the method still
    // returns 0.
    if (idx->GetIdxEntry(entry) == 0 && entry != nullptr) WriteChain(w, index, entry, false, path);
  }
  return 0;
}
