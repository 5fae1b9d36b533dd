// The error details of a thread: what the kernel adds about a failed
// operation beside its return code, as (code, reference) pairs with two
// texts (the object that caused a lock conflict, a store that failed for an
// object, a module that could not be loaded). The list lives in the
// thread's record and goes with it; connecting a base and committing a
// transaction empty it.
#ifndef ZRERRDETAIL_H
#define ZRERRDETAIL_H

#include <cstdint>

#include "zrextbase.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrErrorDetails;
class ZrTLS;

class ZrErrorDetail {
 public:
  // A detail of a code for an object of the own database (number 0).
  ZrErrorDetail(int32_t detailCode, const ZrLocalRef& reference);
  // A detail of a code for an object.
  ZrErrorDetail(int32_t detailCode, const ZrRef& reference) : code(detailCode), ref(reference) {}
  // A detail with its two texts and no object.
  ZrErrorDetail(const ZrString& detailName, const ZrString& detailText) : name(detailName), text(detailText) {}

  ZrErrorDetail* GetNext() const { return next_; }

  int32_t code = 0;
  ZrRef ref;
  ZrString name;  // first text
  ZrString text;  // second text

 protected:
  // Details are deleted by their list.
  virtual ~ZrErrorDetail();

 private:
  friend class ZrErrorDetails;
  ZrErrorDetail(const ZrErrorDetail&) = delete;
  ZrErrorDetail& operator=(const ZrErrorDetail&) = delete;

  ZrErrorDetail* next_ = nullptr;
};

class ZrErrorDetails : public ZrExtendedBase {
 public:
  ZrErrorDetails() = default;
  // Deletes every detail; the list of a thread also leaves the thread's
  // record.
  ~ZrErrorDetails() override;

  // The thread's list (the calling thread's for null): made when missing
  // and `create` is set, else null.
  static ZrErrorDetails* GetTLSErrorDetails(ZrTLS* thread = nullptr, unsigned short create = 1);

  // Deletes every detail; the count becomes 0.
  void Clear();
  // Takes the detail over and appends it; null is ignored.
  void AddErrorDetail(ZrErrorDetail* detail);
  // 1 when the last detail refers to the reference.
  unsigned short HasDetail(const ZrRef& reference) const;
  uint32_t GetCount() const { return count_; }
  const ZrErrorDetail* GetFirst() const { return first_; }
  const ZrErrorDetail* GetLast() const { return last_; }
  // The index-th detail, null past the end.
  const ZrErrorDetail* Get(uint32_t index) const;

 private:
  ZrErrorDetails(const ZrErrorDetails&) = delete;
  ZrErrorDetails& operator=(const ZrErrorDetails&) = delete;

  uint32_t count_ = 0;
  ZrErrorDetail* first_ = nullptr;
  ZrErrorDetail* last_ = nullptr;
  ZrTLS* thread_ = nullptr;  // the record that holds this list, null for a free list
};

#endif
