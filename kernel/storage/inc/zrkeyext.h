// Index-key extractors: objects that turn an object, or an object buffer,
// into the key stream of an index, registered with the process root by
// name (the runtime registers the generic extractor at start). The base
// gives the slots; derived extractors fill them. Its virtual operations
// keep their slot order.
#ifndef ZRKEYEXT_H
#define ZRKEYEXT_H

#include "zrstring.h"

class ZrIndexDataStream;
class ZrMemberPath;
class ZrMetaTypeHandle;
class ZrObject;
class ZrParameterSet;
class ZrPersClassBuffer;

class ZrIndexKeyExtractor {
 public:
  explicit ZrIndexKeyExtractor(const ZrString& name);
  virtual ~ZrIndexKeyExtractor();
  // The name the root's list is searched by.
  virtual const ZrString& GetName() const;
  // A new owning, empty multiple stream: 0, or -2030 without memory.
  virtual int CreateKeyStream(ZrIndexDataStream*& stream);
  // The key of an object buffer, or of an object, into `stream`; results
  // go to `results`, settings come from `settings`: -2999 here.
  virtual int FillKeyStream(ZrPersClassBuffer* buffer, ZrMetaTypeHandle* handle, ZrMemberPath* path,
                            ZrIndexDataStream& stream, ZrParameterSet& results,
                            const ZrParameterSet* settings);
  virtual int FillKeyStream(ZrObject* object, ZrMetaTypeHandle* handle, ZrMemberPath* path,
                            ZrIndexDataStream& stream, ZrParameterSet& results,
                            const ZrParameterSet* settings);
  // Whether the extractor fills a key stream from an object buffer, and
  // from an object (1 or 0): 0 here.
  virtual int CanFillFromBuffer() const;
  virtual int CanFillFromObject() const;

  // A new extractor of that kind ("generic": GenericIndexKeyExtractor),
  // null for other names or without memory.
  static ZrIndexKeyExtractor* Create(const ZrString& name);

 private:
  ZrIndexKeyExtractor(const ZrIndexKeyExtractor&) = delete;
  ZrIndexKeyExtractor& operator=(const ZrIndexKeyExtractor&) = delete;

  ZrString name_;
};

#endif
