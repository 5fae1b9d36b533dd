// The version information handed to an exception callback when a stored
// object is to be converted between class versions: the class versions of
// the two meta types (the stored and the current one), the kind of
// conversion and the decision field that a callback may clear. The meta
// types themselves join this record with the dictionary layer.
#ifndef ZRVERSINFO_H
#define ZRVERSINFO_H

#include <cstdint>

class ZrVersionInfo {
 public:
  static const int32_t kNoMetaType = -1;

  bool HasFirst() const { return firstVersion != kNoMetaType; }
  bool HasSecond() const { return secondVersion != kNoMetaType; }

  int32_t firstVersion = kNoMetaType;   // class version of the first meta type
  int32_t secondVersion = kNoMetaType;  // class version of the second meta type
  int32_t conversionKind = 0;
  int32_t decision = 0;
};

#endif
