// The dictionary version information as a value.
#include "zrdictvers.h"

ZrDictVersInfo::ZrDictVersInfo() : time1(ZrDateTime::Null()), time2(ZrDateTime::Null()) {}

int ZrDictVersInfo::operator==(const ZrDictVersInfo& other) const {
  return time1.Compare(other.time1) == 0 && time2.Compare(other.time2) == 0 &&
         version1 == other.version1 && version2 == other.version2 && version3 == other.version3;
}
