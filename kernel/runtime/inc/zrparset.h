// ZrParameterSet: the list of named string parameters with typed getters
// that the system passes around for options (start-up parameters, open and
// maintenance options, the keys of a configuration section). A persistent
// kernel class (system class 54). ZrTuple: one name/value pair.
#ifndef ZRPARSET_H
#define ZRPARSET_H

#include <cstdint>

#include "zrobject.h"
#include "zrset.h"
#include "zrstring.h"

class ZrParameterSet : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;  // system class 54

  // Room for `capacity` entries.
  explicit ZrParameterSet(uint32_t capacity = 1);
  // The load constructor of a stored parameter set.
  ZrParameterSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry);
  ZrParameterSet(const ZrParameterSet& other);
  ZrParameterSet& operator=(const ZrParameterSet& other);
  ~ZrParameterSet() override;

  const ZrClassIdentifier& GetClassIdentifier() const override;

  // Searches with a position start at entry *position (-2005 when it is not
  // below GetNum); on success *position becomes the index after the entry
  // found. Names are compared with EqualsIgnoreLanguage.

  // Appends the pair; -2028 when the name is there and duplicates are not
  // allowed (nothing changes).
  virtual int Append(const ZrString& name, const ZrString& value, unsigned short allowDuplicate);
  // The first matching entry gets the value; without one the pair is
  // appended.
  virtual int Set(const ZrString& name, const ZrString& value, uint32_t* position = nullptr);
  // Removes the first matching entry (*position: its index); -2026 without one.
  virtual int Delete(const ZrString& name, uint32_t* position = nullptr);
  using ZrObject::Delete;  // deleting the set itself as an object
  // The first entry of the name with a value decides: "true", "TRUE", "on",
  // "ON", "enabled", "ENABLED" or a number 1 give 1, anything else 0;
  // -2026 when no entry decides.
  virtual int Find(const ZrString& name, unsigned short& value);
  // The number; exactly "true" 1 and "false" 0; -2037 for other texts
  // (and numbers beyond 32 bits); -2026 without an entry.
  virtual int Find(const ZrString& name, int32_t& value, uint32_t* position = nullptr);
  // The stored value; -2026 without an entry.
  virtual int Find(const ZrString& name, const ZrString*& value, uint32_t* position = nullptr);
  // Entry `index`; -2005 when it is not below GetNum.
  virtual int Element(uint32_t index, const ZrString*& name, const ZrString*& value);
  virtual uint32_t GetNum();

  // 1 when two entries have equal names (exact comparison).
  unsigned short HasDuplicates();
  // 1 for the same object, or for sets of the same size in which every pair
  // of this set has an equal pair in the other (exact comparison).
  int operator==(const ZrParameterSet& other);

 private:
  friend struct ZrDescLayout;  // the dictionary's member offsets
  // The index of the first entry of the name from *position (0 without
  // one): 0, -2005 for a start beyond the last entry, -2026 when absent.
  int Search(const ZrString& name, uint32_t* position, uint32_t& index);
  ZrString* NameAt(uint32_t index);
  ZrString* ValueAt(uint32_t index);
  static ZrElementFunctions StringFunctions();

  ZrCSet entries_;  // element 2i the name of entry i, 2i + 1 its value
};

class ZrTuple {
 public:
  ZrTuple(const ZrString& tupleName, const ZrString& tupleValue) : name(tupleName), value(tupleValue) {}
  ZrTuple(const ZrTuple&) = default;
  ZrTuple& operator=(const ZrTuple&) = default;
  virtual ~ZrTuple();

  ZrString name;
  ZrString value;
};

#endif
