// ZrParamObject: the base of the small parameter records that travel
// between application, server and kernel (file information, replicator and
// restore descriptions). It carries the revision the caller understands,
// which decides how many fields of a record are filled and read.
#ifndef ZRPARAMOBJ_H
#define ZRPARAMOBJ_H

#include <cstdint>

class ZrParamObject {
 public:
  explicit ZrParamObject(int32_t revision) : revision_(revision) {}
  ZrParamObject(const ZrParamObject& other) = default;
  // Copies the revision.
  ZrParamObject& operator=(const ZrParamObject& other) = default;
  virtual ~ZrParamObject();

  int32_t GetRevision() const { return revision_; }

 private:
  int32_t revision_;
};

#endif
