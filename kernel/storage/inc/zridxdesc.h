// Index descriptions as the class descriptions hold them: the index entry
// ZrIdxEntry (index name, index service name, key flags) and the class's
// ZrIndexDesc (index name and service). Their definitions, stored forms and
// preparation join these classes with the index description layer.
#ifndef ZRIDXDESC_H
#define ZRIDXDESC_H

#include <cstdint>

#include "zrobject.h"
#include "zrstring.h"

class ZrIdxEntry : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIdxEntry();
  ~ZrIdxEntry() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // Empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }

 private:
  uint32_t significance_ = 0;
  ZrString indexName_;
  ZrString serviceName_;
};

class ZrIndexDesc : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIndexDesc();
  ~ZrIndexDesc() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetIndexName() const { return indexName_; }
  void SetIndexName(const ZrString& name) { indexName_ = name; }
  // The service of the index definition; empty for the default service.
  const ZrString& GetServiceName() const { return serviceName_; }
  void SetServiceName(const ZrString& name) { serviceName_ = name; }

 private:
  ZrString indexName_;
  ZrString serviceName_;
};

#endif
