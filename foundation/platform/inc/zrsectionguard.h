// Holds a critical section for a scope; a null section is not held (the
// process-wide locks do not exist before the context attaches).
#ifndef ZRSECTIONGUARD_H
#define ZRSECTIONGUARD_H

#include "zrcrits.h"

class ZrSectionGuard {
 public:
  explicit ZrSectionGuard(ZrCritSect* section) : section_(section) {
    if (section_ != nullptr) section_->Begin();
  }
  ~ZrSectionGuard() {
    if (section_ != nullptr) section_->Exit();
  }
  bool Holds() const { return section_ != nullptr; }

 private:
  ZrSectionGuard(const ZrSectionGuard&) = delete;
  ZrSectionGuard& operator=(const ZrSectionGuard&) = delete;

  ZrCritSect* section_;
};

#endif
