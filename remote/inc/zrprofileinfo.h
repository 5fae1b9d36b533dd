// ZrProfileInfo: the record of one request that an application's profiling
// callback (ZrProfilingCallback, installed on a base's callback hub)
// receives: the request's operation code and five 32-bit values, four of
// which an assignment from a job fills from the job's profiling values.
#ifndef ZRPROFILEINFO_H
#define ZRPROFILEINFO_H

#include <cstdint>

#include "zrparamobj.h"

class ZrCommJob;

class ZrProfileInfo : public ZrParamObject {
 public:
  // The parameter-object type of a profiling record.
  static const int32_t kParamType = 3;

  ZrProfileInfo(uint16_t service, int32_t revision);
  ~ZrProfileInfo() override;
  virtual int32_t GetParamType() const { return kParamType; }

  // With a job, its four profiling values go to the first, third, fourth
  // and fifth value; without one nothing changes.
  ZrProfileInfo& operator=(const ZrCommJob* job);

  // The name of the service's operation code ("unknown" for a code without
  // a name).
  const char* GetService() const;
  uint16_t GetServiceCode() const { return service_; }
  // Value 0 to 4.
  uint32_t GetValue(int index) const { return index >= 0 && index < 5 ? values_[index] : 0; }
  void SetValue(int index, uint32_t value) {
    if (index >= 0 && index < 5) values_[index] = value;
  }

 private:
  uint16_t service_;
  uint32_t values_[5] = {};
};

#endif
