// The error details of a thread: what the kernel adds about a failed
// operation beside its return code (a module that could not be loaded, a
// store that failed for an object). The list lives in the thread's record
// and goes with it.
#ifndef ZRERRDETAIL_H
#define ZRERRDETAIL_H

#include <cstdint>

#include "zrextbase.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrErrorDetail {
 public:
  // A detail with a name and a text.
  ZrErrorDetail(const ZrString& detailName, const ZrString& detailText)
      : name(detailName), text(detailText) {}
  // A detail of a code for an object.
  ZrErrorDetail(int32_t detailCode, const ZrRef& reference) : code(detailCode), ref(reference) {}
  virtual ~ZrErrorDetail();

  int32_t code = 0;
  ZrRef ref;
  ZrString name;
  ZrString text;
};

class ZrErrorDetails : public ZrExtendedBase {
 public:
  ZrErrorDetails() = default;
  ~ZrErrorDetails() override;

  // The calling thread's list, made on first use; null when the thread has
  // no record and none can be made.
  static ZrErrorDetails* GetTLSErrorDetails();

  void Clear();
  // Takes the detail over.
  void AddErrorDetail(ZrErrorDetail* detail);
  uint32_t GetCount() const { return count_; }
  // The index-th detail, null past the end.
  const ZrErrorDetail* Get(uint32_t index) const;

 private:
  ZrErrorDetails(const ZrErrorDetails&) = delete;
  ZrErrorDetails& operator=(const ZrErrorDetails&) = delete;

  ZrErrorDetail** details_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

#endif
