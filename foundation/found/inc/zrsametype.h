// A comparison of two dynamic types that answers as type_info's own and
// mostly without its name comparison.
#ifndef ZRSAMETYPE_H
#define ZRSAMETYPE_H

#include <typeinfo>

// True when `a` and `b` name the same type, as `a == b` answers. Types whose
// names differ in their first letter are told apart at that letter: the
// library's comparison would compare the whole names (a call) whenever the
// two type_info objects are not the same one, as for every object of an
// exported class that is compared with another class.
inline bool ZrSameType(const std::type_info& a, const std::type_info& b) {
  // name() leaves out the mark of a name compared by address alone; equal
  // types have equal names, so a first letter that differs tells them apart.
  return a.name()[0] == b.name()[0] && a == b;
}

#endif  // ZRSAMETYPE_H
