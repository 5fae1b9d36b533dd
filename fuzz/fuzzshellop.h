// The registry callback of a shell operation code for the fuzz targets of
// operation requests; a code nobody registered ends the run.
#ifndef FUZZSHELLOP_H
#define FUZZSHELLOP_H

#include <cstdlib>

#include "zrshopreg.h"

inline ZrShellOperationCallback Registered(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == code) return at->GetCallback();
  std::abort();
}

#endif
