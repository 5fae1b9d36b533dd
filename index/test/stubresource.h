// A transaction resource of no database whose transaction steps do
// nothing: the index tests set its level and model themselves.
#ifndef STUBRESOURCE_H
#define STUBRESOURCE_H

#include "zrtrares.h"

class StubResource : public ZrTransactionResource {
 public:
  StubResource() : ZrTransactionResource(nullptr) {}
  int Clean() override { return 0; }
  int _Begin() override { return 0; }
  int _Prepare() override { return 0; }
  int _Commit() override { return 0; }
  int _Abort() override { return 0; }
  int _CheckPoint() override { return 0; }
};

#endif
