// The registry of the Windows design as a file-backed key tree, the one
// interface through which the system reads and writes registry values.
//
// Layout below the registry directory (environment ZRREGISTRY, else
// $HOME/.zarn/registry; with neither, every call answers kNotFound):
//   <hive>/                 one directory per hive, e.g. "HKEY_LOCAL_MACHINE"
//   <hive>/<key>/<key>/     a key is a directory, named as first written
//   <key>/<name>..value     a value is a file; a name never holds "..", so the
//                           suffix cannot clash with a key ("..value" alone is
//                           the key's unnamed default value)
// Value file, written through a temporary file and a rename:
//   offset 0, 4 bytes: the value type, least significant byte first
//   offset 4, rest:    the value's bytes
// Key and value names match without case (ASCII letters folded);
// enumeration is in name order without case. Directories are made 0700,
// files 0600.
#ifndef ZRREGLAYER_H
#define ZRREGLAYER_H

#include <cstdint>
#include <string>
#include <vector>

namespace zrport {
namespace registry {

enum class Hive { kLocalMachine };

// Value types, numbered as Windows numbers them.
const uint32_t kTypeString = 1;       // REG_SZ
const uint32_t kTypeDword = 4;        // REG_DWORD
const uint32_t kTypeMultiString = 7;  // REG_MULTI_SZ

enum class Status {
  kOk,
  kNotFound,  // no registry directory, no such key or value
  kRefused,   // a name holding '/', '\\', "..", NUL, or of a refused length
  kFailed,    // the file system refused a read or write
};

// An open key: the directory that holds it.
struct Key {
  std::string directory;
};

// Key paths are key names joined with '\\'; the empty path is the hive.
Status OpenKey(Hive hive, const std::string& path, Key& key);
// As OpenKey, making every missing key on the way.
Status CreateKey(Hive hive, const std::string& path, Key& key);

Status QueryValue(const Key& key, const std::string& name, uint32_t& type, std::string& data);
// Replaces or adds the value; an existing value keeps the spelling of its name.
Status SetValue(const Key& key, const std::string& name, uint32_t type, const std::string& data);
Status DeleteValue(const Key& key, const std::string& name);
// Deletes a key with its values, as Windows does only for a key without
// subkeys (kFailed when it has any); the hive itself is refused.
Status DeleteKey(Hive hive, const std::string& path);

// Names of the subkeys and of the values, in name order without case, so
// that an index into either list is stable while the key is unchanged.
Status ListSubkeys(const Key& key, std::vector<std::string>& names);
Status ListValues(const Key& key, std::vector<std::string>& names);

}  // namespace registry
}  // namespace zrport

#endif
