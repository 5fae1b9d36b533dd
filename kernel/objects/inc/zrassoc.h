// The process-wide registry of factory-table associations: the generated
// code of an application schema registers its table of class factories
// under the schema's name at load time. The kernel registers one empty
// association of its own, so that the list is never empty.
#ifndef ZRASSOC_H
#define ZRASSOC_H

#include <cstdint>

class ZrDateTime;
struct ZrFactoryTab;
class ZrString;

class ZrAssoc {
 public:
  // Appends the association at the end of the registry (once). The stamps
  // ("yyyy-mm-dd hh:mm:ss") may be null.
  ZrAssoc(const ZrString* schema, ZrFactoryTab* table, const char* stamp, const char* stamp2);
  // Leaves the registry.
  ~ZrAssoc();

  static ZrAssoc* GetFirstAssoc();
  ZrAssoc* GetNext() const { return next_; }
  ZrFactoryTab* GetFactoryTab() const { return table_; }
  const ZrString* GetSchemaName() const { return schema_; }
  // The creation and modification stamps as date-times (all 0 when not
  // given).
  void GetStamps(ZrDateTime& created, ZrDateTime& modified) const;

 private:
  ZrAssoc(const ZrAssoc&) = delete;
  ZrAssoc& operator=(const ZrAssoc&) = delete;

  ZrAssoc* next_ = nullptr;
  const ZrString* schema_;
  ZrFactoryTab* table_;
  uint8_t stamp_[7] = {};   // year (16 bits), month, day, hour, minute, second
  uint8_t stamp2_[7] = {};
};

#endif
