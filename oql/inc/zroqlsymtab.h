// What the static types need of a statement's symbol table: the scope-0
// lookup and entry of a class type by class name, and the type system the
// table belongs to. The full symbol table derives from this class.
#ifndef ZROQLSYMTAB_H
#define ZROQLSYMTAB_H

#include "zrstring.h"

class ZrOqlType;
class ZrOqlTypeSys;

class ZrOqlSymbolTable {
 public:
  virtual ~ZrOqlSymbolTable() = default;
  // The type of the symbol of that name in that scope, null when none.
  virtual ZrOqlType* FindTypeSymbol(const ZrString& name, int scope) = 0;
  // Enters a symbol for the type under the name in that scope; 0 or a
  // negative code.
  virtual int EnterTypeSymbol(const ZrString& name, ZrOqlType* type, int scope) = 0;
  // The type system that makes this table's types; null when there is none.
  virtual ZrOqlTypeSys* GetTypeSys() = 0;
};

#endif
