// The kernel's writer of the process console: strings are mapped to the
// console code set before they are written.
#ifndef ZRCONSOUT_H
#define ZRCONSOUT_H

#include "zrconsole.h"

class ZrConsoleCodeSetOutput : public _smp_io {
 public:
  // A string without a code set counts as native; when its code set is not
  // the console's, a copy is mapped. The bytes go out up to the terminator.
  void writeOutput(const ZrString& text) override;
  using _smp_io::writeOutput;
};

#endif
