// The query classes of the users and rights: ZrUserQuery (user id, login
// name, descriptive name), ZrIndividualQuery (the stored password form)
// and ZrGroupQuery (members, by reference or by a user sub-query). Each
// setter appends one member comparison with one value to the query's
// operation stream; the comparison operator is a bit set (1 equal, 2 less,
// 4 greater); the SortBy operations append the member as a sort member.
#ifndef ZRUSERQUERY_H
#define ZRUSERQUERY_H

#include "zrquery.h"

class ZrUserOnDemand;
class ZrString;

class ZrUserQuery : public ZrQuery {
 public:
  explicit ZrUserQuery(ZrBase* base = nullptr, ZrQueryType type = ZrInfixQuery) : ZrQuery(base, type, 0) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int SetuserId(short id, unsigned short op);
  int SortByuserId(ZrSortOp order);
  int SetloginName(const ZrString& name, unsigned short op);
  int SortByloginName(ZrSortOp order);
  int SetrealName(const ZrString& name, unsigned short op);
  int SortByrealName(ZrSortOp order);
};

class ZrIndividualQuery : public ZrQuery {
 public:
  explicit ZrIndividualQuery(ZrBase* base = nullptr, ZrQueryType type = ZrInfixQuery) : ZrQuery(base, type, 0) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // Compares stored forms.
  int Setpassword(const ZrString& stored, unsigned short op);
  int SortBypassword(ZrSortOp order);
};

class ZrGroupQuery : public ZrQuery {
 public:
  explicit ZrGroupQuery(ZrBase* base = nullptr, ZrQueryType type = ZrInfixQuery) : ZrQuery(base, type, 0) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  // A condition on member 0 (members): an object-id condition for a
  // reference, a sub-query for a user query; the first two arguments go
  // on as the condition's trailing arguments.
  int Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserOnDemand* user);
  int Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserQuery* users);
};

#endif
