// The walk over every object of a database, as the collector's mark and
// sweep take it: the extent of each persistent class of the dictionary in
// turn, each element taken as an on-demand reference without loading it,
// and only the elements of exactly that class (an extent also holds the
// objects of derived classes, which their own extents yield); then, once,
// the extent of ZrObject for the objects of ZrObject and of every class
// number not walked so far (classes of the system the dictionary does not
// list, classes without an extent of their own). Under a master dictionary
// every sub-dictionary's classes are walked, each by its own description
// (two sub-dictionaries may name a class alike) and known by the number
// the database gives it, the master's; a number is walked once.
#ifndef ZRJOBJECTS_H
#define ZRJOBJECTS_H

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "zrondemand.h"

class ZrAllSet;
class ZrBase;
class ZrMetaPersClass;

class ZrJObjectWalk {
 public:
  explicit ZrJObjectWalk(ZrBase& base);
  ~ZrJObjectWalk();
  ZrJObjectWalk(const ZrJObjectWalk&) = delete;
  ZrJObjectWalk& operator=(const ZrJObjectWalk&) = delete;

  // The sum of the walked extents' sizes, for the progress step: each
  // extent's size counts the objects filed in it alone (not those of its
  // derived classes), and the extent of ZrObject, among them, those of the
  // classes without an extent of their own, so every object counts once.
  uint32_t GetEstimate() const { return estimate_; }
  // The next object into `element` (the previous one is given back): 0, or
  // -2005 after the last, or the error of an extent.
  int Next(ZrOnDemand& element);

 private:
  struct ClassExtent {
    ZrMetaPersClass* desc;
    uint16_t number;  // as the database's references carry it
    bool unlisted;    // also the elements of the numbers not listed
  };
  int OpenExtent();

  ZrBase& base_;
  std::vector<ClassExtent> classes_;
  std::unordered_set<uint16_t> listed_;  // the numbers of the classes walked
  size_t current_ = 0;
  ZrAllSet* extent_ = nullptr;
  bool started_ = false;  // the extent's first element was taken
  bool holding_ = false;  // an element is held
  ZrOnDemand held_;
  uint32_t estimate_ = 0;
};

#endif
