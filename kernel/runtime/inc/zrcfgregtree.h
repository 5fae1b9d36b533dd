// ZrConfigRegTree: a configuration tree whose sections are registry keys
// below one root key and whose tuples are the values of those keys, so that
// a ZrConfig holding one looks keys up in the registry as in a file tree.
// Numbers are stored as 4-byte values, strings with their terminator,
// booleans as the strings "true" and "false".
#ifndef ZRCFGREGTREE_H
#define ZRCFGREGTREE_H

#include <string>

#include "zrconfig.h"
#include "zrreglayer.h"

class ZrConfigRegTree : public ZrConfigTree {
 public:
  // Opens the root key at `path` below the hive; the tree answers -2751 for
  // every section when that fails. The tree owns its source.
  ZrConfigRegTree(ZrConfigSource* source, ZrConfig* configuration, zrport::registry::Hive hive,
                  const ZrString& path);
  ~ZrConfigRegTree() override;

  // Reads a 4-byte number value; -2751 when the section cannot be opened or
  // the value is missing or not a number.
  int Get(const ZrString& key, int32_t& value, const ZrString* path) override;
  using ZrConfigTree::Get;
  // A string value without its terminator (a number value in decimal).
  int Get(const ZrString& key, ZrString& value, const ZrString* path) override;
  // Writes a 4-byte number value; a section that cannot be opened stores
  // nothing and answers 0; -2751 when the registry refuses.
  int Set(const ZrString& key, int32_t value, const ZrString* path) override;
  using ZrConfigTree::Set;
  // Writes a string value of length + 1 bytes, as Set of a number.
  int Set(const ZrString& key, const ZrString& value, const ZrString* path) override;
  int DeleteTuple(const ZrString& key, const ZrString* path) override;
  // Subkeys and values in the registry's order (name order without case).
  int GetChildName(const ZrString* path, int index, ZrString& name) override;
  int GetChildNumber(const ZrString* path, int& count) override;
  int GetTuple(const ZrString* path, int index, ZrString& key, ZrString& value) override;
  int GetTupleNumber(const ZrString* path, int& count) override;
  int NeedUpdate() override;
  int DoUpdate() override;
  int Empty() override;
  void Dump(ZrOutStreamStub& stream) override;
  // The root key in the section form of the memory tree.
  int ToMemQueue(SmartMemQueue* queue) override;
  // -2999.
  int FromMemQueue(SmartMemQueue* queue) override;

  bool IsOpen() const { return rootOpen_; }

 private:
  // Opens the section's key component by component; false when one is
  // missing.
  bool OpenSection(const ZrString* path, zrport::registry::Key& key, std::string& keyPath) const;
  int PutKey(SmartMemQueue* queue, const std::string& keyPath);

  zrport::registry::Hive hive_;
  std::string rootPath_;
  bool rootOpen_ = false;
};

#endif
