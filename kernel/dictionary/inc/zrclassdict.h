// The class dictionary ZrClassDict, a base that holds a schema, and the
// master dictionary ZrMasterDict over several dictionaries, as far as the
// process root reaches them: the kind tests, the casts, the master of a
// dictionary and whether it was opened with factory tables. The schema
// itself joins these classes with the dictionary layer.
#ifndef ZRCLASSDICT_H
#define ZRCLASSDICT_H

#include "zrbase.h"

class ZrClassDict : public ZrBase {
 public:
  ZrClassDict();
  ~ZrClassDict() override;

  unsigned short IsDictionary() override;
  ZrClassDict* cast2ZrClassDict() override;
  // The master dictionary this dictionary belongs to, or null.
  virtual ZrMasterDict* GetMasterDict();
  // Whether the dictionary was opened with factory tables.
  unsigned short UsesFactory() const { return usesFactory_; }

 protected:
  unsigned short usesFactory_ = 0;
};

class ZrMasterDict : public ZrClassDict {
 public:
  ZrMasterDict();
  ~ZrMasterDict() override;

  unsigned short IsMasterDict() override;
  ZrMasterDict* cast2ZrMasterDict() override;
};

#endif
