// The index-service list of a shadow resource.
#include "zrtransidx.h"

#include <algorithm>

#include "zrerrcodes.h"
#include "zridxserv.h"

namespace {

// The services of a resource are few: a copy of up to this many stays on
// the stack, so that a commit allocates nothing for it.
const size_t kFewServices = 8;

template <typename Step>
int EachService(const std::vector<ZrIndexService*>& services, Step step) {
  int first = 0;
  // A copy: a service may leave the list while it is called.
  ZrIndexService* few[kFewServices];
  std::vector<ZrIndexService*> many;
  ZrIndexService* const* snapshot = few;
  const size_t count = services.size();
  if (count <= kFewServices) {
    std::copy(services.begin(), services.end(), few);
  } else {
    many = services;
    snapshot = many.data();
  }
  for (size_t i = 0; i < count; ++i) {
    const int result = step(snapshot[i]);
    if (result != 0 && first == 0) first = result;
  }
  return first;
}

}  // namespace

int ZrTransIndexServiceList::Add(ZrIndexService* service) {
  // Null services and those without transactions also get 0, so the result does not show whether
  // an entry was made.
  if (service == nullptr || service->HasTransactions() == 0) return 0;
  if (std::find(services_.begin(), services_.end(), service) == services_.end()) services_.push_back(service);
  return 0;
}

int ZrTransIndexServiceList::Remove(ZrIndexService* service) {
  auto found = std::find(services_.begin(), services_.end(), service);
  if (found == services_.end()) return ERR_ZR_NOT_ALLOWED;
  services_.erase(found);
  return 0;
}

int ZrTransIndexServiceList::Commit(ZrTransactionResource* resource) {
  return EachService(services_, [resource](ZrIndexService* s) { return s->CommitTransaction(resource); });
}

int ZrTransIndexServiceList::Abort(ZrTransactionResource* resource) {
  return EachService(services_, [resource](ZrIndexService* s) { return s->AbortTransaction(resource); });
}

int ZrTransIndexServiceList::Clean(ZrTransactionResource* resource) {
  return EachService(services_, [resource](ZrIndexService* s) { return s->DeleteTransaction(resource); });
}
