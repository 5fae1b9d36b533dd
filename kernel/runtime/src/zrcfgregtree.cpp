// The registry-backed configuration tree over the registry layer: sections
// are opened one path component at a time from the root key, tuples are
// read and written as typed values of the section's key.
#include "zrcfgregtree.h"

#include <cstring>
#include <string>
#include <vector>

#include "zrerrcodes.h"
#include "zrlists.h"

namespace registry = zrport::registry;

namespace {

// Counts, names and values handed to the registry stay within this.
const size_t kMaxRegistryLength = 32767;

// The registry name of a string: in the default code set.
bool RegistryName(const ZrString& text, std::string& name) {
  // A string already in the default code set is copied as it is; any other is converted by
  // appending it to an empty string of that set.
  if (text.GetCodeSet() == ZrString::GetDefaultCodeSet()) {
    name.assign(text.StrGet(), text.Len());
  } else {
    ZrString converted(ZrString::GetDefaultCodeSet(), 0);
    converted += text;
    name.assign(converted.StrGet(), converted.Len());
  }
  // Measured after the conversion, which can change the length. On false the caller must not use
  // the name.
  return name.size() <= kMaxRegistryLength;
}

// An empty parent adds no separator, so paths never start with one: "" and "A" give "A", then "A"
// and "B" give "A\B".
std::string Child(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "\\" + name;
}

// A value's contents as configuration text: a string without its
// terminator, a number in decimal.
bool ValueText(uint32_t type, const std::string& data, ZrString& text) {
  if (type == registry::kTypeDword) {
    // A number must have exactly 4 bytes, because the copy below reads that many. It is taken as
    // signed, so four bytes of 0xFF become "-1".
    if (data.size() != 4) return false;
    int32_t number;
    std::memcpy(&number, data.data(), 4);
    text = ZrString(std::to_string(number).c_str());
    return true;
  }
  if (type != registry::kTypeString) return false;
  // The text ends at the first zero byte; data stored without one is used whole.
  size_t length = data.find('\0');
  if (length == std::string::npos) length = data.size();
  // The length parameter is an unsigned short. Without the limit a value of 70000 bytes would wrap
  // around to 4464; with it, 65535 are kept.
  text = ZrString(data.c_str(), static_cast<unsigned short>(length > 0xFFFF ? 0xFFFF : length));
  return true;
}

}  // namespace

ZrConfigRegTree::ZrConfigRegTree(ZrConfigSource* source, ZrConfig* configuration, registry::Hive hive,
                                 const ZrString& path)
    : ZrConfigTree(source, configuration), hive_(hive) {
  registry::Key root;
  // A path that is too long is not even tried. The key opened here only proves that the root
  // exists; the tree keeps the path and the flag, and each later access opens its keys anew.
  rootOpen_ = RegistryName(path, rootPath_) && registry::OpenKey(hive_, rootPath_, root) == registry::Status::kOk;
}

// Keys of the layer are directories: closing one releases nothing.
ZrConfigRegTree::~ZrConfigRegTree() = default;

// The path is an array of names that must end with an empty string; null stands for the root
// section. For "A", "B", "" under root R it opens R, R\A and R\A\B in turn, and fails at the first
// one that cannot be opened.
bool ZrConfigRegTree::OpenSection(const ZrString* path, registry::Key& key, std::string& keyPath) const {
  if (!rootOpen_) return false;
  keyPath = rootPath_;
  if (registry::OpenKey(hive_, keyPath, key) != registry::Status::kOk) return false;
  for (int i = 0; path != nullptr && !path[i].IsEmpty(); ++i) {
    std::string component;
    if (!RegistryName(path[i], component)) return false;
    keyPath = Child(keyPath, component);
    // The key reached so far is left behind; the next one replaces it.
    if (registry::OpenKey(hive_, keyPath, key) != registry::Status::kOk) return false;
  }
  return true;
}

// Accepts only a 4-byte number: a string value such as "5" is not converted and counts as missing.
// On failure value keeps its former contents.
int ZrConfigRegTree::Get(const ZrString& key, int32_t& value, const ZrString* path) {
  registry::Key section;
  std::string keyPath, name;
  if (!OpenSection(path, section, keyPath) || !RegistryName(key, name)) return ERR_ZR_CONFIG_KEY_MISSING;
  uint32_t type = 0;
  std::string data;
  if (registry::QueryValue(section, name, type, data) != registry::Status::kOk || type != registry::kTypeDword ||
      data.size() != 4)
    return ERR_ZR_CONFIG_KEY_MISSING;
  std::memcpy(&value, data.data(), 4);
  return 0;
}

// Numbers are accepted here too, so a tuple written as the integer 5 reads back as the text "5".
int ZrConfigRegTree::Get(const ZrString& key, ZrString& value, const ZrString* path) {
  registry::Key section;
  std::string keyPath, name;
  if (!OpenSection(path, section, keyPath) || !RegistryName(key, name)) return ERR_ZR_CONFIG_KEY_MISSING;
  uint32_t type = 0;
  std::string data;
  if (registry::QueryValue(section, name, type, data) != registry::Status::kOk || !ValueText(type, data, value))
    return ERR_ZR_CONFIG_KEY_MISSING;
  return 0;
}

int ZrConfigRegTree::Set(const ZrString& key, int32_t value, const ZrString* path) {
  registry::Key section;
  std::string keyPath, name;
  // Sections are not created here. If the path cannot be opened, the call returns 0 and nothing is
  // written.
  if (!OpenSection(path, section, keyPath)) return 0;
  if (!RegistryName(key, name)) return ERR_ZR_CONFIG_KEY_MISSING;
  std::string data(4, '\0');
  // The bytes are stored in the machine's own order, the same way that Get and ValueText copy them
  // back.
  std::memcpy(&data[0], &value, 4);
  return registry::SetValue(section, name, registry::kTypeDword, data) == registry::Status::kOk
             ? 0
             : ERR_ZR_CONFIG_KEY_MISSING;
}

int ZrConfigRegTree::Set(const ZrString& key, const ZrString& value, const ZrString* path) {
  registry::Key section;
  std::string keyPath, name, text;
  if (!OpenSection(path, section, keyPath)) return 0;
  if (!RegistryName(key, name) || !RegistryName(value, text)) return ERR_ZR_CONFIG_KEY_MISSING;
  // The limit was checked without this byte, so the longest text of 32767 takes 32768 bytes. "abc"
  // is stored as 4 bytes, and ValueText cuts the terminator off again on reading.
  text.push_back('\0');  // length + 1 bytes
  return registry::SetValue(section, name, registry::kTypeString, text) == registry::Status::kOk
             ? 0
             : ERR_ZR_CONFIG_KEY_MISSING;
}

int ZrConfigRegTree::DeleteTuple(const ZrString& key, const ZrString* path) {
  registry::Key section;
  std::string keyPath, name;
  if (!OpenSection(path, section, keyPath) || !RegistryName(key, name)) return ERR_ZR_CONFIG_KEY_MISSING;
  return registry::DeleteValue(section, name) == registry::Status::kOk ? 0 : ERR_ZR_CONFIG_KEY_MISSING;
}

// The index counts from 0 in a list that is read anew on each call, so it is only meaningful while
// no subkey is added or removed between calls.
int ZrConfigRegTree::GetChildName(const ZrString* path, int index, ZrString& name) {
  registry::Key section;
  std::string keyPath;
  std::vector<std::string> names;
  if (!OpenSection(path, section, keyPath) || registry::ListSubkeys(section, names) != registry::Status::kOk ||
      index < 0 || static_cast<size_t>(index) >= names.size())
    return ERR_ZR_CONFIG_KEY_MISSING;
  name = ZrString(names[index].c_str());
  return 0;
}

// A count above the limit is reported as an error, and count is then not written.
int ZrConfigRegTree::GetChildNumber(const ZrString* path, int& count) {
  registry::Key section;
  std::string keyPath;
  std::vector<std::string> names;
  if (!OpenSection(path, section, keyPath) || registry::ListSubkeys(section, names) != registry::Status::kOk ||
      names.size() > kMaxRegistryLength)
    return ERR_ZR_CONFIG_KEY_MISSING;
  count = static_cast<int>(names.size());
  return 0;
}

// A value that is neither a string nor a 4-byte number gives an error here, although
// GetTupleNumber counts it. A loop over all indexes should therefore expect single failures.
int ZrConfigRegTree::GetTuple(const ZrString* path, int index, ZrString& key, ZrString& value) {
  registry::Key section;
  std::string keyPath;
  std::vector<std::string> names;
  if (!OpenSection(path, section, keyPath) || registry::ListValues(section, names) != registry::Status::kOk ||
      index < 0 || static_cast<size_t>(index) >= names.size())
    return ERR_ZR_CONFIG_KEY_MISSING;
  uint32_t type = 0;
  std::string data;
  if (registry::QueryValue(section, names[index], type, data) != registry::Status::kOk ||
      !ValueText(type, data, value))
    return ERR_ZR_CONFIG_KEY_MISSING;
  // Set last, after the value was read and converted, so a failed call changes neither key nor
  // value.
  key = ZrString(names[index].c_str());
  return 0;
}

int ZrConfigRegTree::GetTupleNumber(const ZrString* path, int& count) {
  registry::Key section;
  std::string keyPath;
  std::vector<std::string> names;
  if (!OpenSection(path, section, keyPath) || registry::ListValues(section, names) != registry::Status::kOk ||
      names.size() > kMaxRegistryLength)
    return ERR_ZR_CONFIG_KEY_MISSING;
  count = static_cast<int>(names.size());
  return 0;
}

// Each read goes to the registry itself and nothing is cached, so there is nothing to bring up to
// date.
int ZrConfigRegTree::NeedUpdate() { return 0; }
int ZrConfigRegTree::DoUpdate() { return 0; }
int ZrConfigRegTree::Empty() { return 0; }
void ZrConfigRegTree::Dump(ZrOutStreamStub&) {}

// Writes a key depth first: the number of values, a name and a text for each, the number of
// subkeys, then each subkey's name followed by its own contents. A key with a = 1 and an empty
// subkey S gives 1, "a", "1", 1, "S", 0, 0.
int ZrConfigRegTree::PutKey(SmartMemQueue* queue, const std::string& keyPath) {
  registry::Key key;
  std::vector<std::string> values, subkeys;
  // Both lists are read before anything is put, so a key that cannot be listed adds nothing
  // itself. Both counts go out as short, hence the limit of 0x7FFF.
  if (registry::OpenKey(hive_, keyPath, key) != registry::Status::kOk ||
      registry::ListValues(key, values) != registry::Status::kOk ||
      registry::ListSubkeys(key, subkeys) != registry::Status::kOk || values.size() > 0x7FFF ||
      subkeys.size() > 0x7FFF)
    return ERR_ZR_CONFIG_KEY_MISSING;
  int result = queue->Put(static_cast<short>(values.size()));
  for (size_t i = 0; result == 0 && i < values.size(); ++i) {
    uint32_t type = 0;
    std::string data;
    ZrString text;
    // A value that cannot be read or shown as text is still written, with empty text, because its
    // place is already included in the count put before.
    if (registry::QueryValue(key, values[i], type, data) != registry::Status::kOk || !ValueText(type, data, text))
      text = ZrString("");
    result = queue->Put(ZrString(values[i].c_str()));
    if (result == 0) result = queue->Put(text);
  }
  if (result == 0) result = queue->Put(static_cast<short>(subkeys.size()));
  for (size_t i = 0; result == 0 && i < subkeys.size(); ++i) {
    result = queue->Put(ZrString(subkeys[i].c_str()));
    // Recursion goes as deep as the keys are nested, and the first error ends the loops on all
    // levels.
    if (result == 0) result = PutKey(queue, Child(keyPath, subkeys[i]));
  }
  return result;
}

// Writes the contents of the root key without its name. If an error comes back, the queue may
// already hold part of the tree.
int ZrConfigRegTree::ToMemQueue(SmartMemQueue* queue) {
  if (queue == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (!rootOpen_) return ERR_ZR_CONFIG_KEY_MISSING;
  return PutKey(queue, rootPath_);
}

int ZrConfigRegTree::FromMemQueue(SmartMemQueue*) { return ERR_ZR_NOT_IMPLEMENTED; }
