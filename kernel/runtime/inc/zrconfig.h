// The configuration of a process: a transient tree that the program fills,
// followed by one tree per configuration source (the configuration file),
// newest first. A tree is a hierarchy of named sections holding key/value
// tuples; every lookup asks the transient tree first, then the source trees.
// ZrConfig is the configuration that every library reads through the
// C-string getters of ZrConfigLookup once it is published.
// A string value's references "$(name)" are replaced by the value of name
// in section "variables", nested at most 16 deep and at most 256 times in
// one lookup (a reference beyond either limit is replaced by nothing); an
// expansion stops at the string limit (65532 characters), the value cut.
#ifndef ZRCONFIG_H
#define ZRCONFIG_H

#include <cstdint>

#include "zrconfiglookup.h"
#include "zrstring.h"

class SmartMemQueue;
class ZrConfig;
class ZrConfigSection;
class ZrOutStreamStub;
class ZrParameterSet;
class ZrRW_Mutex;

// The state of a configuration: that of its newest source.
enum ZrConfigState : int32_t {
  ZrConfigLoaded = 0,
  ZrConfigNotFound = 2,    // the file was not found or could not be opened
  ZrConfigSyntaxError = 3, // the file could not be read to its end
  ZrConfigNoSource = 4     // no source tree, or the load failed otherwise
};

// Where a source tree comes from. The base class loads, reloads and saves
// nothing and answers 0.
class ZrConfigSource {
 public:
  ZrConfigSource(const ZrString& fileName, const ZrString& path);

  virtual ZrConfigState GetState();
  virtual ZrString& GetFileName();
  virtual ZrString& GetPath();
  virtual int NeedUpdate();
  virtual int Load(class ZrConfigTree* tree);
  virtual int Reload(class ZrConfigTree* tree);
  virtual int Save(class ZrConfigTree* tree);
  virtual ~ZrConfigSource();

  void SetState(ZrConfigState state) { state_ = state; }

 protected:
  ZrConfigState state_ = ZrConfigLoaded;
  ZrString fileName_;
  ZrString path_;

 private:
  ZrConfigSource(const ZrConfigSource&) = delete;
  ZrConfigSource& operator=(const ZrConfigSource&) = delete;
};

// A section path is an array of components ended by an empty string; a null
// path is the top level.
class ZrConfigTree {
 public:
  // The tree owns its source.
  ZrConfigTree(ZrConfigSource* source, ZrConfig* configuration);
  virtual ~ZrConfigTree();

  // The typed forms read and write the string form: a boolean is "true" or
  // "1" and "false" or "0" (else -2752), a long begins with a digit or "-"
  // (else -2752); written as "true"/"false" and in decimal.
  virtual int Get(const ZrString& key, int32_t& value, const ZrString* path);
  virtual int Get(const ZrString& key, unsigned short& value, const ZrString* path);
  virtual int Get(const ZrString& key, ZrString& value, const ZrString* path) = 0;
  virtual int Set(const ZrString& key, int32_t value, const ZrString* path);
  virtual int Set(const ZrString& key, unsigned short value, const ZrString* path);
  virtual int Set(const ZrString& key, const ZrString& value, const ZrString* path) = 0;
  virtual int DeleteTuple(const ZrString& key, const ZrString* path) = 0;
  // The enumerations answer -2751 when the section does not exist and -2005
  // for an index beyond the last.
  virtual int GetChildName(const ZrString* path, int index, ZrString& name) = 0;
  virtual int GetChildNumber(const ZrString* path, int& count) = 0;
  virtual int GetTuple(const ZrString* path, int index, ZrString& key, ZrString& value) = 0;
  virtual int GetTupleNumber(const ZrString* path, int& count) = 0;
  // 0 here.
  virtual int NeedUpdate();
  virtual int DoUpdate();
  virtual int Empty() = 0;
  // The tree in the configuration file syntax.
  virtual void Dump(ZrOutStreamStub& stream) = 0;
  virtual int ToMemQueue(SmartMemQueue* queue) = 0;
  virtual int FromMemQueue(SmartMemQueue* queue) = 0;

  ZrConfigTree* GetNext() const { return next_; }
  int32_t GetTreeId() const { return treeId_; }
  ZrConfigSource* GetSource() const { return source_; }
  ZrConfig* GetConfig() const { return config_; }

 private:
  ZrConfigTree(const ZrConfigTree&) = delete;
  ZrConfigTree& operator=(const ZrConfigTree&) = delete;
  friend class ZrConfig;

  ZrConfigTree* next_ = nullptr;
  int32_t treeId_ = 0;
  ZrConfigSource* source_;  // owned
  ZrConfig* config_;        // not owned
};

// A tree of sections in memory; its root section is named "\".
class ZrConfigMemoryTree : public ZrConfigTree {
 public:
  ZrConfigMemoryTree(ZrConfigSource* source, ZrConfig* configuration);
  ~ZrConfigMemoryTree() override;

  using ZrConfigTree::Get;
  using ZrConfigTree::Set;
  int Get(const ZrString& key, ZrString& value, const ZrString* path) override;
  // Makes the missing sections of the path (each as the last child).
  int Set(const ZrString& key, const ZrString& value, const ZrString* path) override;
  int DeleteTuple(const ZrString& key, const ZrString* path) override;
  int GetChildName(const ZrString* path, int index, ZrString& name) override;
  int GetChildNumber(const ZrString* path, int& count) override;
  int GetTuple(const ZrString* path, int index, ZrString& key, ZrString& value) override;
  int GetTupleNumber(const ZrString* path, int& count) override;
  // The source's answer.
  int NeedUpdate() override;
  // Empties the tree and loads it again from its source.
  int DoUpdate() override;
  // Deletes every section below the root and the root's tuples.
  int Empty() override;
  void Dump(ZrOutStreamStub& stream) override;
  int ToMemQueue(SmartMemQueue* queue) override;
  int FromMemQueue(SmartMemQueue* queue) override;

  ZrConfigSection* Root() const { return root_; }
  // The section of the path, made with every missing level.
  ZrConfigSection* MakeSection(const ZrString* path);

 private:
  ZrConfigSection* root_;
};

// The tree of a configuration file.
class ZrConfigFileTree : public ZrConfigMemoryTree {
 public:
  ZrConfigFileTree(ZrConfigSource* source, ZrConfig* configuration);
  ~ZrConfigFileTree() override;
};

class ZrConfig : public ZrConfigLookup {
 public:
  // Bit of the configuration flags: a key not found in a section is looked
  // for in the enclosing sections, and a missing section ends the walk
  // down at the deepest one found.
  static constexpr uint32_t kFallBack = 0x2;

  // The transient tree only; flags 0x2.
  ZrConfig();
  // The transient tree and the tree of the configuration file found for
  // the name (searched in "."); flags 0; then the trace switches are read.
  explicit ZrConfig(const ZrString& fileName);
  ~ZrConfig() override;

  // The getters of every library. The path is a null-terminated array of
  // at most 31 section names. The string form copies at most 1024
  // characters and a terminator into the caller's buffer (1025 bytes).
  int Get(const char* key, int32_t& value, const char** path) override;
  int Get(const char* key, unsigned short& value, const char** path) override;
  int Get(const char* key, const char*& value, const char** path) override;

  // 0 when found; -2751 not found (the value unchanged); -2752 a value of
  // the wrong type. Strings have every "$(name)" replaced by the key name of
  // section "variables".
  int Get(const ZrString& key, ZrString& value, const ZrString* path = nullptr);
  int Get(const ZrString& key, unsigned short& value, const ZrString* path = nullptr);
  int Get(const ZrString& key, int32_t& value, const ZrString* path = nullptr);
  // Top level; `value` is the default and the result.
  ZrString GetString(const ZrString& key, ZrString& value);
  // Top level; empty when absent.
  ZrString GetString(const ZrString& key);
  short GetShort(ZrString& key, short defaultValue);
  int32_t GetLong(ZrString& key, int32_t defaultValue);
  // Section "databases"/database (or "schemata"/schema), then the top level.
  int GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, ZrString& value);
  int GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, unsigned short& value);
  int GetDatabasesOrGlobalKey(const ZrString& database, const ZrString& key, int32_t& value);
  int GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, ZrString& value);
  int GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, unsigned short& value);
  int GetSchemataOrGlobalKey(const ZrString& schema, const ZrString& key, int32_t& value);

  // Those of the newest source tree's source; 4 and empty without one.
  ZrConfigState GetState();
  ZrString& GetFileName();
  ZrString& GetPath();

  // Into the transient tree.
  int Set(const ZrString& key, const ZrString& value, const ZrString* path = nullptr);
  int Set(const ZrString& key, unsigned short value, const ZrString* path = nullptr);
  int Set(const ZrString& key, int32_t value, const ZrString* path = nullptr);
  // Removes the first tuple of the key in the transient tree's section.
  int DeleteTuple(const ZrString& key, const ZrString* path = nullptr);

  // A file tree for the source, loaded when the source's state is 0 (a load
  // that fails sets state 2 for -2753, else 4), put in front of the list.
  ZrConfigTree* MakeConfigTree(ZrConfigSource* source);
  // Puts a tree made by the caller in front with the next id.
  ZrConfigTree* AddConfigTree(ZrConfigTree* tree);
  // The tree of that source; with null the newest source tree.
  ZrConfigTree* GetConfigTree(ZrConfigSource* source);
  // The transient tree for 0, else the source tree of that id.
  ZrConfigTree* GetConfigTree(int treeId);
  // The source tree after `tree` (the newest one for null).
  ZrConfigTree* GetNextConfigTree(ZrConfigTree* tree);
  // Unlinks and deletes the tree of the source (the newest for null): 0, or
  // -1 when there is none.
  int DeleteConfigTree(ZrConfigSource* source);
  // Unlinks the tree without deleting it; its id becomes -1. 0, or -1.
  int RemoveConfigTree(ZrConfigTree* tree);
  // Gives the tree the id it has in another configuration (a tree read back
  // from the copy of a server's tree); later trees are numbered after it.
  void SetTreeId(ZrConfigTree* tree, int32_t treeId);

  // Reloads the source trees whose source changed.
  int Update();
  // Saves every source tree into its source.
  int Commit();
  // Empties every source tree (not the transient tree).
  int Empty();
  void Dump(ZrOutStreamStub& stream);
  int ToMemQueue(SmartMemQueue* queue) const;
  int FromMemQueue(SmartMemQueue* queue);

  void BeginReading() const;
  void EndReading() const;
  void BeginWriting() const;
  void EndWriting() const;
  void ActivateConfigFlags(uint32_t flags) { flags_ |= flags; }
  void DeActivateConfigFlags(uint32_t flags) { flags_ &= ~flags; }
  uint32_t GetConfigFlags() const { return flags_; }

  // Splits a section path: one leading "\" or "/" is skipped, components end
  // at "\" or "/", a component in double quotes holds separators. The
  // components go into the array with an empty string behind: 1. When
  // maximum - 2 components are stored and another separator follows: -1,
  // the array holding those components.
  static int SplitPath(ZrString& text, ZrString* components, int maximum);

 private:
  ZrConfig(const ZrConfig&) = delete;
  ZrConfig& operator=(const ZrConfig&) = delete;
  friend class ZrConfigWalker;

  // The first answer other than "not found": the transient tree, then the
  // source trees newest first.
  template <typename Value>
  int LookUp(const ZrString& key, Value& value, const ZrString* path);
  // `substitutions` counts the references replaced so far in the lookup.
  int GetString(const ZrString& key, ZrString& value, const ZrString* path, int depth, int& substitutions);
  void Substitute(ZrString& value, int depth, int& substitutions);
  void ReadTraceSwitches();
  void Link(ZrConfigTree* tree);
  bool Unlink(ZrConfigTree* tree);

  ZrRW_Mutex* mutex_;
  ZrConfigTree* firstTree_ = nullptr;  // the source trees, newest first
  ZrConfigMemoryTree* transient_;      // tree id 0, owned
  uint32_t flags_;
  int32_t lastTreeId_ = 0;
};

// A visitor of every section and tuple of a configuration.
class ZrConfigWalker {
 public:
  virtual ~ZrConfigWalker();
  virtual int StartTree(const ZrString& name) = 0;
  virtual int Section(const ZrString* path, const ZrString& fileName) = 0;
  virtual int Tuple(const ZrString* path, const ZrString& key, const ZrString& value,
                    const ZrString& fileName) = 0;

  // The transient tree ("InMemoryConfig"), then the tree of id 1 and every
  // tree behind it, each announced by its source's file name; in each tree
  // every section from the root, its tuples, then its children. The first
  // negative answer ends the walk; a 17th level gives -666.
  int Walk(ZrConfig* configuration);

 private:
  int WalkSection(ZrConfigTree* tree, ZrString* path, int depth, const ZrString& fileName);
};

// The parameter set named by the key "parameters" of the section: the keys
// it lists (separated by ",") with their values; null without that key.
void GetParameterSet(ZrConfig* configuration, const ZrString* path, ZrParameterSet*& parameters);

#endif
