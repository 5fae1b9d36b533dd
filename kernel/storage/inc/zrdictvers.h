// The version information of a database's dictionary: two time stamps and
// three 16-bit version words, compared and copied as one value.
#ifndef ZRDICTVERS_H
#define ZRDICTVERS_H

#include <cstdint>

#include "zrdate.h"

class ZrDictVersInfo {
 public:
  // Everything cleared: both times the "never" time, the words 0.
  ZrDictVersInfo();
  ZrDictVersInfo(const ZrDictVersInfo& other) = default;
  ZrDictVersInfo& operator=(const ZrDictVersInfo& other) = default;

  // 1 when all five fields are equal.
  int operator==(const ZrDictVersInfo& other) const;
  int operator!=(const ZrDictVersInfo& other) const { return !(*this == other); }

  ZrDateTime time1;
  ZrDateTime time2;
  uint16_t version1 = 0;
  uint16_t version2 = 0;
  uint16_t version3 = 0;
};

#endif
