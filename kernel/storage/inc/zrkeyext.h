// Index-key extractors: objects that turn a member value into the key of an
// index, registered with the process root by name. The runtime registers
// the generic extractor at start. The extraction itself joins this class
// with the index layer.
#ifndef ZRKEYEXT_H
#define ZRKEYEXT_H

#include "zrstring.h"

class ZrIndexKeyExtractor {
 public:
  explicit ZrIndexKeyExtractor(const ZrString& name);
  virtual ~ZrIndexKeyExtractor();
  // The name the root's list is searched by.
  virtual const ZrString& GetName() const;

  // A new extractor of that kind ("generic"), null for other names or
  // without memory.
  static ZrIndexKeyExtractor* Create(const ZrString& name);

 private:
  ZrIndexKeyExtractor(const ZrIndexKeyExtractor&) = delete;
  ZrIndexKeyExtractor& operator=(const ZrIndexKeyExtractor&) = delete;

  ZrString name_;
};

#endif
