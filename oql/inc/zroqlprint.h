// Printing of query results as text tables on an OQL console. An object
// form holds the columns of one table: ZrFormBuilder walks a class
// description once and adds a column (member path, type name) for every
// printable member; ZrFlatPrt walks each object and writes its member
// values into the form's columns, one row per object or value. Both are
// object walkers over the dictionary's class descriptions.
//
// Table layout (every cell fitted to its column's width - 1):
//   "|    | " name "| " ...       column names
//   "\n|    | " type "| " ...    column types
//   "\n|----|" width x "-" "|" ...
//   "|" row "| " value "| " ...  one line per row
#ifndef ZROQLPRINT_H
#define ZROQLPRINT_H

#include <cstdint>
#include <string>

#include "zrstring.h"
#include "zrwalker.h"

class ZrBase;
class ZrFormBuilder;
class ZrMetaClass;
class ZrOqlConsole;

constexpr int kZrOqlNoForm = -3032;      // form building without a form
constexpr int kZrOqlNoBuilder = -3099;   // a form without builder

struct ZrFormColumn {
  ZrString name;      // the member path
  ZrString typeName;
  ZrString extra;     // cleared, never printed
  int32_t width = 0;  // the longer of name and type name, plus 2
  uint16_t active = 0;
};

class ZrObjectForm {
 public:
  static const int kSlots = 100;
  static const int kMaxColumns = 99;

  // With a base the form gets a builder over the base's type manager.
  explicit ZrObjectForm(ZrBase* base);
  virtual ~ZrObjectForm();

  void Reset();
  // -1 when 99 columns are in use, else 0 with the next column filled.
  int AddColumn(const ZrString& name, const ZrString& typeName);
  // A column named `name` with the type manager's name of the type.
  int AddBaseTypeColumn(char type, const ZrString& name);
  void RemoveColumn(int32_t index);
  // The builder run over the class description (-3099 without builder).
  int AddClass(ZrMetaClass* cls, unsigned short arrays, unsigned short embedded);
  // Builds the header and writes it with the line ended.
  void PrintHeader(ZrOqlConsole& console);
  // The text cut or padded with blanks to the column's width - 1.
  std::string FitToColumn(int32_t index, const std::string& text) const;

  int32_t GetCount() const { return count_; }
  const ZrFormColumn& Column(int32_t index) const { return columns_[index]; }
  const ZrString& GetHeader() const { return header_; }
  ZrBase* GetBase() const { return base_; }
  ZrTypeMgr* GetTypeMgr() const;

 private:
  ZrObjectForm(const ZrObjectForm&) = delete;
  ZrObjectForm& operator=(const ZrObjectForm&) = delete;

  ZrBase* base_;
  ZrFormBuilder* builder_;  // owned
  ZrFormColumn columns_[kSlots];
  ZrString header_;
  int32_t count_ = 0;
};

// A cell of an active column: "| " before column 0, the fitted text, "| ".
void PrintCell(const ZrObjectForm& form, ZrOqlConsole& console, int32_t index, const std::string& text);
// "|" and the row number.
void PrintRowNumber(ZrOqlConsole& console, long row);
// The text and "| ".
void PrintText(ZrOqlConsole& console, const std::string& text);

class ZrFormBuilder : public ZrObjectWalker {
 public:
  explicit ZrFormBuilder(ZrTypeMgr* types) : ZrObjectWalker(types) {}
  // Adds the columns of the class to the form (-3032 without form).
  int Build(ZrObjectForm* form, ZrMetaClass* cls, unsigned short arrays, unsigned short embedded);

  int HandleMember(void* address, ZrMember* member) override;
  int HandleArrayElement(void* address, ZrMember* member, unsigned long index) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;
  // "cset<", "lset<", "hset<", "allset<" for the set kinds 1 to 4, else "set<".
  virtual const char* SetKindPrefix(int32_t kind);

 private:
  void Column();
  std::string path_;
  std::string typeName_;
  ZrObjectForm* form_ = nullptr;
  uint16_t embedded_ = 0;
  uint16_t arrays_ = 0;
  uint16_t inArray_ = 0;
};

class ZrFlatPrt : public ZrObjectWalker {
 public:
  ZrFlatPrt(ZrBase* base, ZrOqlConsole* console);
  // One row: the row number, the object's member values, the line ended.
  int PrintObject(void* address, ZrMetaClass* cls, ZrObjectForm* form, long row, unsigned short arrays,
                  unsigned short embedded);
  // One row of a single basic value.
  int PrintValue(void* value, char type, ZrObjectForm* form, long row);
  // The row number, the text and "| ", the line ended.
  void PrintErrorRow(ZrObjectForm* form, long row, const std::string& text);

  int HandleMember(void* address, ZrMember* member) override;
  int HandleArrayElement(void* address, ZrMember* member, unsigned long index) override;
  int HandleBaseType(void* address, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) override;
  int HandleEmbeddedObject(void* address, ZrMetaClass* cls) override;
  int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) override;
  int HandleTypeSet(ZrSet* set, ZrMetaTypeSet* desc) override;
  int HandleNonPersClassSet(ZrSet* set, ZrMetaNonPersClassSet* desc) override;
  int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override;
  int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override;
  int HandlePersContainer(ZrObject* container, ZrMetaPersContainer* desc) override;

 private:
  void Cell(const std::string& text);
  ZrBase* base_;
  ZrObjectForm* form_ = nullptr;
  std::string path_;
  int32_t column_ = 0;
  uint16_t embedded_ = 0;
  uint16_t arrays_ = 0;
  ZrOqlConsole* console_;
};

#endif
