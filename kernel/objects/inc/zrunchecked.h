// The calling thread's suspension of the rights checks of one transaction
// resource: the kernel reads an object through the user's resource to test
// it against the user's attribute rights, and that read alone is exempt.
#ifndef ZRUNCHECKED_H
#define ZRUNCHECKED_H

class ZrTransactionResource;

// While one lives, the calling thread's accesses through the resource are
// the kernel's own and not checked against the user's rights; other
// threads that use the resource meanwhile stay checked. Scopes nest.
class ZrUncheckedScope {
 public:
  explicit ZrUncheckedScope(const ZrTransactionResource* resource);
  ~ZrUncheckedScope();
  ZrUncheckedScope(const ZrUncheckedScope&) = delete;
  ZrUncheckedScope& operator=(const ZrUncheckedScope&) = delete;

 private:
  const ZrTransactionResource* previous_;
};

#endif
