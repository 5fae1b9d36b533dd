// The transaction bracket around an object operation that the server runs
// for a client: a nested level of the client's transaction, or the
// resource's internal transaction between the administration's session
// collect calls, or nothing (the client's open level). Shared by the
// administration service's Store, Delete and Transmit and the client's
// bucket batches. Also the last-change stamp that their replies carry.
#ifndef ZRSERVBRACKET_H
#define ZRSERVBRACKET_H

#include "zradminrequests.h"

class ZrAdmin;
class ZrBase;
class ZrTransaction;
class ZrTransactionResource;

class ZrServBracket {
 public:
  enum Kind { kDirect, kNested, kInternal };
  ZrServBracket(ZrTransaction* transaction, ZrTransactionResource* resource, ZrAdmin* admin)
      : transaction_(transaction), resource_(resource), admin_(admin) {}
  ZrServBracket(const ZrServBracket&) = delete;
  ZrServBracket& operator=(const ZrServBracket&) = delete;

  // Opens the bracket: 0 or the failure (then nothing is open).
  int Begin(Kind kind);
  // Closes it: a failed operation aborts (the result stays the caller's),
  // a good one commits; the commit's failure, mapped for the internal
  // transaction, is the result, else 0 (a positive commit result too).
  int End(bool succeeded);
  Kind GetKind() const { return kind_; }

 private:
  ZrTransaction* transaction_;
  ZrTransactionResource* resource_;
  ZrAdmin* admin_;
  Kind kind_ = kDirect;
};

// The date-time of the base's last logged change and its log number, from
// the administration stamp data.
ZrLastChange ZrLastChangeOf(ZrBase* base);

#endif
