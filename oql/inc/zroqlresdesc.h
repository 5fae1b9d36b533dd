// The dictionary descriptions of query result sets: the description of the
// needed set kind (on-demand reference, object set, on-demand set, set of
// transient structured values, set of basic values, container) is looked
// up and, when the dictionary has none, created, linked and added. The
// dictionary is reached through ZrOqlDescDict, the few dictionary
// operations these lookups need.
#ifndef ZROQLRESDESC_H
#define ZROQLRESDESC_H

#include "zrstring.h"

class ZrBasicContainer;
class ZrClassDict;
class ZrMetaOnDemand;
class ZrMetaOnDemandSet;
class ZrMetaPersClassSet;
class ZrMetaPersContainer;
class ZrMetaNonPersClassSet;
class ZrMetaType;
class ZrMetaTypeSet;

// The kernel's out-of-memory code: a description that cannot be allocated.
constexpr int kZrOqlNoMemory = -2030;

class ZrOqlDescDict {
 public:
  virtual ~ZrOqlDescDict() = default;
  // The existing description of that kind, or null.
  virtual ZrMetaOnDemand* GetMetaOnDemand(const ZrString& className) = 0;
  virtual ZrMetaPersClassSet* GetMetaPersClassSet(const ZrString& className, int setType) = 0;
  virtual ZrMetaOnDemandSet* GetMetaOnDemandSet(const ZrString& className, int setType) = 0;
  // Any description by name, or null.
  virtual ZrMetaType* GetMetaType(const ZrString& name) = 0;
  // The type manager's name of a basic type, empty when it has none.
  virtual ZrString GetTypeName(char type) = 0;
  // The steps of adding a new description, each 0 or a negative code:
  // its assignment to the dictionary, its two link passes, the add.
  virtual int Assign(ZrMetaType* desc) = 0;
  virtual int Link(ZrMetaType* desc) = 0;
  virtual int Prepare(ZrMetaType* desc) = 0;
  virtual int AddDesc(ZrMetaType* desc) = 0;
};

// The dictionary operations over a real class dictionary: descriptions
// are found by their names (class name + "OnDemand", + "Indirect" and the
// set suffix "CSet", "LSet" or "HSet" for set types 1 to 3, + "OnDemand"
// and the suffix), a new description is assigned to the dictionary, linked
// and prepared, and added as a temporary description. Under a master
// dictionary a class's descriptions are found, assigned and added in the
// sub-dictionary that holds the class; a new description goes to the
// dictionary of the last lookup.
class ZrOqlClassDescDict : public ZrOqlDescDict {
 public:
  explicit ZrOqlClassDescDict(ZrClassDict* dict) : dict_(dict), target_(dict) {}
  ZrMetaOnDemand* GetMetaOnDemand(const ZrString& className) override;
  ZrMetaPersClassSet* GetMetaPersClassSet(const ZrString& className, int setType) override;
  ZrMetaOnDemandSet* GetMetaOnDemandSet(const ZrString& className, int setType) override;
  ZrMetaType* GetMetaType(const ZrString& name) override;
  ZrString GetTypeName(char type) override;
  int Assign(ZrMetaType* desc) override;
  int Link(ZrMetaType* desc) override;
  int Prepare(ZrMetaType* desc) override;
  int AddDesc(ZrMetaType* desc) override;

 private:
  ZrClassDict* DictionaryOf(const ZrString& className);
  static ZrMetaType* Find(ZrClassDict* dict, const ZrString& name);
  ZrClassDict* dict_;
  ZrClassDict* target_;  // of the last lookup
};

// Each answers 0 or the first failing step's code with the description in
// `out` (a created one in any case: after a failure it was not added and
// belongs to the caller); a description that cannot be
// allocated answers -2030 with `out` null and the dictionary unchanged.
int GetOnDemandDesc(ZrOqlDescDict* dict, ZrMetaOnDemand*& out, const ZrString& className);
int GetPersClassSetDesc(ZrOqlDescDict* dict, ZrMetaPersClassSet*& out, const ZrString& className);
int GetOnDemandSetDesc(ZrOqlDescDict* dict, ZrMetaOnDemandSet*& out, const ZrString& className);
int GetNonPersClassSetDesc(ZrOqlDescDict* dict, ZrMetaNonPersClassSet*& out, const ZrString& className);
// No dictionary: -1.
int GetTypeSetDesc(ZrOqlDescDict* dict, ZrMetaTypeSet*& out, char type);
// The kind name comes from the target's container kind (1 "d_List",
// 2 "d_Set", 3 "d_Varray"); a new description is named
// "d_Collection < " + elementTypeName + " >".
int GetContainerDesc(ZrOqlDescDict* dict, ZrMetaPersContainer*& out, const ZrString& elementTypeName,
                     ZrBasicContainer* target);

#endif
