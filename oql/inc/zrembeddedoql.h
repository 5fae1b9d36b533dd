// ZrEmbeddedOql: an OQL statement embedded in an application, with numbered
// parameters "$1", "$2", ... bound one after the other with operator<< and
// executed into a typed target (an object, a reference, a set, a container
// or a base-type value). A bound value is kept as a value: at execution each
// "$n" outside a literal stands for the value's literal, so no bound text is
// ever scanned as statement text. The kernel takes it as a query too and
// has it compile itself (GetQuery). OQL_Query with oql_execute and
// operator<< is the ODMG interface over it.
#ifndef ZREMBEDDEDOQL_H
#define ZREMBEDDEDOQL_H

#include <cstdint>
#include <map>

#include "zrobjid.h"
#include "zrquery.h"
#include "zrstring.h"

struct ZrOqlBoundValue;
class ZrAllSet;
class ZrBase;
class ZrBasicContainer;
class ZrBoolean;
class ZrCaseIString;
class ZrDate;
class ZrDateTime;
class ZrIString;
class ZrInt64;
class ZrObject;
class ZrObjectSet;
class ZrOnDemand;
class ZrOnDemandSet;
class ZrOqlAnalyser;
class ZrOqlClassDescDict;
class ZrOqlErrorMgr;
class ZrOqlHandle;
class ZrOqlParser;
class ZrOqlTree;
class ZrOqlTypeSys;
class ZrRef;
class ZrSet;
class ZrTime;
class ZrTypeMgr;
class d_Date;
class d_Interval;
class d_Time;
class d_Timestamp;

class ZrEmbeddedOql : public ZrBasicQuery {
 public:
  explicit ZrEmbeddedOql(ZrBase* base);
  ZrEmbeddedOql(const char* text, ZrBase* base);
  ZrEmbeddedOql(const ZrString& text, ZrBase* base);
  // The other's text, counts and pending error; a base of its own for the
  // same database (none when it cannot be opened); no receivers.
  ZrEmbeddedOql(const ZrEmbeddedOql& other);
  ZrEmbeddedOql& operator=(const ZrEmbeddedOql&) = delete;
  ~ZrEmbeddedOql() override;

  // flag 0: execution runs the query; otherwise it only compiles it.
  void Assign(ZrBase* base, unsigned short flag);
  void SetReceiver(ZrAllSet* set);
  void SetReceiver(ZrBasicContainer* container, const ZrClassId& first, const ZrClassId& second);

  const ZrString& GetOqlErrMsg(ZrString& out);
  const ZrString& GetOqlErrMsg(ZrString& out, const ZrString& function);

  // 0 and the target, or a negative code: -3070 parameters missing, a
  // binding's pending error, -3006, -2012, -3071 another kind of result.
  int oql_execute(ZrObject*& out);
  int oql_execute(ZrOnDemand*& out);
  int oql_execute(ZrObjectSet*& out);
  int oql_execute(ZrOnDemandSet*& out);
  int oql_execute(ZrBasicContainer*& out);
  int oql_execute(ZrSet*& out);
  // A base-type value of that type character copied into value.
  int oql_execute(void* value, char& type);
  // Compiles the statement into a kernel query without running it.
  int GetQuery(ZrQuery*& query, ZrBase* base, const ZrClassId& classId) override;
  ZrEmbeddedOql* cast2ZrEmbeddedOql() override { return this; }

  // Binding (operator<< below): the next parameter gets the value.
  void BindValue(const ZrOqlBoundValue& value, const ZrString& literal);
  // A typed value printed by the type manager (type id) in the format.
  void BindTyped(char typeId, const char* typeName, const void* value, const char* format);
  // A value that cannot be bound: the next execution answers code.
  void SetPendingError(int code) { pendingError_ = code; }

  uint16_t PlaceholderCount() const { return placeholders_; }
  uint16_t BoundCount() const { return bound_; }
  // The statement with the bound values' literal texts written in (for
  // the trace and messages).
  const ZrString& CurrentText() const { return currentText_; }
  const ZrString& SourceText() const { return sourceText_; }

  static const char* GetDateFormatString();
  static int SetDateFormatString(const char* format);
  static void ResetDateFormatString();
  static const char* GetTimeFormatString();
  static int SetTimeFormatString(const char* format);
  static void ResetTimeFormatString();
  static const char* GetDateTimeFormatString();
  static int SetDateTimeFormatString(const char* format);
  static void ResetDateTimeFormatString();
  static const char* GetIntervalFormatString();
  static int SetIntervalFormatString(const char* format);
  static void ResetIntervalFormatString();

  // The number of "$" outside double-quoted strings.
  static uint16_t CountPlaceholders(const ZrString& text);

 private:
  void MakeParts();
  void DeleteStatementParts();
  // Steps 1 to 8 of an execution; the result handle in out.
  int Execute(ZrOqlHandle*& out, int32_t delivery, ZrBasicContainer* container);
  // Takes the handle's value over for the caller.
  static void Release(ZrOqlHandle* handle);

  ZrBase* dictionary_ = nullptr;
  ZrAllSet* allSetReceiver_ = nullptr;
  ZrBasicContainer* containerReceiver_ = nullptr;
  ZrClassId firstReceiverClass_;
  ZrClassId receiverClass_;
  ZrOqlTypeSys* typeSystem_ = nullptr;
  ZrOqlTree* tree_ = nullptr;
  ZrOqlParser* parser_ = nullptr;
  ZrOqlAnalyser* analyser_ = nullptr;
  ZrOqlClassDescDict* descs_ = nullptr;
  ZrOqlErrorMgr* errors_ = nullptr;
  ZrString currentText_;
  ZrString sourceText_;
  bool ownsBase_ = false;
  unsigned short assignFlag_ = 0;
  uint16_t placeholders_ = 0;
  uint16_t bound_ = 0;
  int pendingError_ = 0;
  ZrTypeMgr* typeMgr_ = nullptr;
  std::map<int, ZrOqlBoundValue>* values_;
};

ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, char value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned char value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, short value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned short value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, int value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned int value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, long value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, unsigned long value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, double value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, float value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const char* value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrString& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrDate& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrTime& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrDateTime& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Date& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Time& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Timestamp& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const d_Interval& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrRef& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrObjId& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrIString& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrCaseIString& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrInt64& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, const ZrBoolean& value);
// Objects, references and sets have no literal: -2999 at the execution.
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrObject*& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrOnDemand*& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrObjectSet*& value);
ZrEmbeddedOql& operator<<(ZrEmbeddedOql& query, ZrOnDemandSet*& value);

// The ODMG query: one embedded query, none when made without a base.
class OQL_Query {
 public:
  explicit OQL_Query(ZrBase* base);
  OQL_Query(ZrBase* base, const char* text, ZrAllSet* receiver = nullptr);
  OQL_Query(ZrBase* base, const ZrString& text);
  OQL_Query(const OQL_Query& other);
  OQL_Query& operator=(const OQL_Query& other);
  ~OQL_Query();
  const ZrString& GetOqlErrMsg(ZrString& out);
  const ZrString& GetOqlErrMsg(ZrString& out, const ZrString& function);
  ZrEmbeddedOql* Embedded() const { return query_; }

 private:
  ZrEmbeddedOql* query_ = nullptr;
};

// -2002 without an embedded query.
template <typename Target>
int oql_execute(OQL_Query& query, Target& target) {
  return query.Embedded() != nullptr ? query.Embedded()->oql_execute(target) : -2002;
}
// Nothing without an embedded query.
template <typename Value>
OQL_Query& operator<<(OQL_Query& query, const Value& value) {
  if (query.Embedded() != nullptr) *query.Embedded() << value;
  return query;
}

#endif
