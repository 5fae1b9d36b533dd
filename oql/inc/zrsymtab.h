// The symbol table of a statement: every name, literal and inner node is a
// symbol with a name, a scope, a static type and optionally a value and a
// value handle. Symbols are found by name and scope through 1009 hash
// chains and kept in insertion order for the search of class symbols.
#ifndef ZRSYMTAB_H
#define ZRSYMTAB_H

#include <cstdint>

#include "zroqlsymtab.h"
#include "zroqlvlist.h"
#include "zrstring.h"

class ZrOqlErrorMgr;
class ZrOqlType;
class ZrOqlTypeSys;
class ZrSymTab;

// A symbol's value. Slot order: destructor, data pointer, size in bytes.
class ZrOqlValue {
 public:
  virtual ~ZrOqlValue() = default;
  virtual const void* Data() const = 0;
  virtual int32_t Size() const = 0;
};

// A heap copy of raw bytes.
class ZrOqlDirectValue : public ZrOqlValue {
 public:
  ZrOqlDirectValue(const void* data, int32_t size);
  ~ZrOqlDirectValue() override;
  const void* Data() const override { return data_; }
  int32_t Size() const override { return size_; }

 private:
  ZrOqlDirectValue(const ZrOqlDirectValue&) = delete;
  ZrOqlDirectValue& operator=(const ZrOqlDirectValue&) = delete;
  unsigned char* data_;
  int32_t size_;
};

// A string; the data pointer is the ZrString itself.
class ZrOqlStringValue : public ZrOqlValue {
 public:
  explicit ZrOqlStringValue(const ZrString& text) : text_(text) {}
  const void* Data() const override { return &text_; }
  int32_t Size() const override { return 8; }
  const ZrString& Text() const { return text_; }
  // The string value of a type manager value of type 11 (ZrString), 20
  // (ZrIString) or 21 (ZrCaseIString), each read through its own class.
  static ZrOqlStringValue* FromTypeValue(char typeId, const void* value);

 private:
  ZrString text_;
};

// What a define statement binds to a symbol; the result handles derive
// from it.
class ZrOqlValueHandle {
 public:
  virtual ~ZrOqlValueHandle() = default;
};

class ZrSymbol {
 public:
  const char* GetName() const { return tag_; }
  int32_t GetScope() const { return scope_; }
  ZrOqlType* GetType() const { return type_; }
  // A null type is refused (the type stays).
  void SetType(ZrOqlType* type);
  ZrOqlValue* GetValue() const { return value_; }
  // Takes ownership; deletes the previous value.
  void SetValue(ZrOqlValue* value);
  ZrOqlValueHandle* GetValueHandle() const { return handle_; }
  // Takes ownership; deletes the previous handle.
  void SetValueHandle(ZrOqlValueHandle* handle);
  // Hands the handle to the caller; the symbol keeps none.
  ZrOqlValueHandle* TakeValueHandle() {
    ZrOqlValueHandle* handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void* GetWord() const { return word_; }
  void SetWord(void* word) { word_ = word; }
  void* GetNode() const { return node_; }
  void SetNode(void* node) { node_ = node; }
  int16_t GetExtent() const { return extent_; }
  void SetExtent(int16_t extent) { extent_ = extent; }
  // The analyser's association steps to the outermost variable, and the
  // declaration node that introduced the variable (not owned).
  int32_t GetLevel() const { return level_; }
  void SetLevel(int32_t level) { level_ = level; }
  void* GetDeclaration() const { return declaration_; }
  void SetDeclaration(void* node) { declaration_ = node; }
  VList& List() { return list_; }
  ZrSymTab* GetTable() const { return table_; }
  ZrSymbol* NextInOrder() const { return orderNext_; }

 private:
  friend class ZrSymTab;
  ZrSymbol(ZrSymTab* table, char* tag, ZrOqlType* type, int32_t scope);
  ~ZrSymbol();
  ZrSymbol(const ZrSymbol&) = delete;
  ZrSymbol& operator=(const ZrSymbol&) = delete;

  ZrSymbol* chainNext_ = nullptr;
  ZrSymbol* orderNext_ = nullptr;
  ZrSymbol* orderPrevious_ = nullptr;
  char* tag_;                          // owned
  ZrOqlType* type_;                    // not owned
  ZrOqlValue* value_ = nullptr;        // owned
  int32_t scope_;
  ZrOqlValueHandle* handle_ = nullptr;  // owned
  ZrSymTab* table_;
  void* node_ = nullptr;  // not owned
  VList list_;            // elements owned
  void* word_ = nullptr;  // set by the type checker and the analyser
  int16_t extent_ = 0;
  int32_t bucket_ = 0;  // the chain that holds the symbol
  int32_t level_ = 0;
  void* declaration_ = nullptr;
};

class ZrSymTab : public ZrOqlSymbolTable {
 public:
  static const int kBuckets = 1009;

  ZrSymTab(ZrOqlTypeSys* typeSys, ZrOqlErrorMgr* errors);
  ~ZrSymTab() override;

  // Exactly this name (byte for byte) in this scope; null when none.
  ZrSymbol* Find(const char* name, int32_t scope) const;
  // Without force an existing symbol of name and scope is returned
  // unchanged; otherwise a new one heads its chain and ends the insertion
  // order. Null (and -3099 recorded) when it cannot be allocated.
  ZrSymbol* Insert(const char* name, ZrOqlType* type, int32_t scope, bool force = false);
  // 0; -3013 recorded and answered when there is no such symbol.
  int Remove(const char* name, int32_t scope);
  // Deletes every symbol; the scope counter returns to 0.
  void Clear();
  // The next symbol of a class type after `after` (from the first when null).
  ZrSymbol* NextClassSymbol(const ZrSymbol* after) const;

  int32_t Count() const { return count_; }
  ZrSymbol* First() const { return first_; }
  // The scope counter: NewScope gives the next member scope.
  int32_t Scope() const { return scope_; }
  int32_t NewScope() { return ++scope_; }
  ZrOqlErrorMgr* Errors() const { return errors_; }

  static int Hash(const char* name);

  // The type-symbol seam of the static types.
  ZrOqlType* FindTypeSymbol(const ZrString& name, int scope) override;
  int EnterTypeSymbol(const ZrString& name, ZrOqlType* type, int scope) override;
  ZrOqlTypeSys* GetTypeSys() override { return typeSys_; }

 private:
  ZrSymTab(const ZrSymTab&) = delete;
  ZrSymTab& operator=(const ZrSymTab&) = delete;
  // The chain of a name in a scope.
  static int Bucket(const char* name, int32_t scope);

  int32_t count_ = 0;
  ZrSymbol* first_ = nullptr;
  ZrSymbol* last_ = nullptr;
  ZrSymbol* buckets_[kBuckets] = {};
  int32_t scope_ = 0;
  ZrOqlTypeSys* typeSys_;
  ZrOqlErrorMgr* errors_;
};

#endif
