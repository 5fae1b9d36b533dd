// The three modes of a registry callback, written once for every operation
// class: given a slot holding an operation it destroys it; given an empty
// slot it makes an operation over argument objects of its own (which the
// operation then owns); without a slot it makes the operation on the
// stack and runs it on the server.
#ifndef ZRSHOPSERVE_H
#define ZRSHOPSERVE_H

#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "zrerrcodes.h"
#include "zrshoper.h"

namespace zrserve {

// An operation that owns the argument objects its factory made.
template <typename Operation, typename Owned>
class Made : public Operation {
 public:
  template <typename... Args>
  explicit Made(std::unique_ptr<Owned> owned, Args&&... args)
      : Operation(std::forward<Args>(args)...), owned_(std::move(owned)) {}

 private:
  std::unique_ptr<Owned> owned_;
};

// `makeOwned` gives the argument objects (a unique_ptr), `arguments` the
// constructor arguments of the operation over them (a tuple).
template <typename Operation, typename MakeOwned, typename Arguments>
int Serve(ZrServerAdminShell* server, ZrDatabaseShell* database, ZrJobAdapter& request, ZrJobAdapter& reply,
          ZrShellOperation** slot, MakeOwned makeOwned, Arguments arguments) {
  if (slot != nullptr && *slot != nullptr) {
    delete *slot;
    *slot = nullptr;
    return 0;
  }
  auto owned = makeOwned();
  using Owned = typename decltype(owned)::element_type;
  if (owned == nullptr) {
    if (slot != nullptr) *slot = nullptr;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  auto args = arguments(*owned);
  if (slot != nullptr) {
    *slot = std::apply(
        [&](auto&&... values) -> ZrShellOperation* {
          return new (std::nothrow) Made<Operation, Owned>(std::move(owned), values...);
        },
        args);
    return 0;
  }
  Operation operation = std::make_from_tuple<Operation>(args);
  return operation.ExecuteOnServer(server, database, request, reply);
}

// The error behaviour that bit 28 of a received code selects.
inline ZrErrorBehavior BehaviourOf(unsigned long code) {
  return (code & zropcode::kStopOnError) != 0 ? ZrStopOnError : ZrContinueOnError;
}

}  // namespace zrserve

#endif
