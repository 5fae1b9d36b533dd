// The profiling record of a request.
#include "zrprofileinfo.h"

#include "zrcommjob.h"
#include "zroperations.h"

ZrProfileInfo::ZrProfileInfo(uint16_t service, int32_t revision) : ZrParamObject(revision), service_(service) {}

ZrProfileInfo::~ZrProfileInfo() = default;

// A null job leaves the values as they were.
ZrProfileInfo& ZrProfileInfo::operator=(const ZrCommJob* job) {
  if (job == nullptr) return *this;
  values_[0] = job->profiling[0];
  // Slot 1 is left alone: the job's four numbers go to slots 0, 2, 3 and 4, so the indexes differ
  // from here on.
  values_[2] = job->profiling[1];
  values_[3] = job->profiling[2];
  values_[4] = job->profiling[3];
  return *this;
}

const char* ZrProfileInfo::GetService() const { return ZrOperationName(service_); }
