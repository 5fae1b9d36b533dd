// ZrOql: the interactive interpreter of the query language. It runs one
// OQL statement at a time on the database it was made for: the statement is
// scanned, parsed and type-checked into a tree, the analyser translates the
// tree into kernel queries and runs them, and the result comes back as a
// ZrOqlResult that the caller owns; the error texts of the last statement
// stay available until the next one.
#ifndef ZROQL_H
#define ZROQL_H

#include "zrstring.h"

class ZrBase;
class ZrOqlAnalyser;
class ZrOqlClassDescDict;
class ZrOqlErrorMgr;
class ZrOqlParser;
class ZrOqlResult;
class ZrOqlTree;
class ZrOqlTypeSys;

class ZrOql {
 public:
  // A null base makes every Query fail with -3006.
  explicit ZrOql(const ZrBase* base);
  ~ZrOql();
  ZrOql(const ZrOql&) = delete;
  ZrOql& operator=(const ZrOql&) = delete;

  // 0 and a new result, or a negative code (the first recorded error's).
  int Query(const ZrString& text, ZrOqlResult*& result);
  // The error texts of the last Query appended to out.
  const ZrString& GetOqlErrMsg(ZrString& out);
  const ZrString& GetOqlErrMsg(ZrString& out, const ZrString& function);

 private:
  ZrBase* base_;
  ZrBase* dictionary_;
  ZrOqlTypeSys* typeSystem_;
  ZrOqlErrorMgr* errors_;
  ZrOqlTree* tree_;
  ZrOqlParser* parser_;
  ZrOqlClassDescDict* descs_;
  ZrOqlAnalyser* analyser_;
};

#endif
