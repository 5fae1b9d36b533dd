// The extent of a class named by its number alone, for tests that walk the
// stored objects of a system class (users, groups, workspaces) without its
// compiled class.
#ifndef NUMBEREDEXTENT_H
#define NUMBEREDEXTENT_H

#include "zrallset.h"
#include "zrobject.h"

class NumberedExtent : public ZrAllSet {
 public:
  NumberedExtent(ZrBase* base, unsigned short number) : ZrAllSet(base, nullptr), id_(0, number, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return id_; }

 private:
  ZrClassIdentifier id_;
};

#endif
