// The schema of the access-pattern tests and fuzz target: Order with an
// on-demand customer, an on-demand set of items, an embedded E whose b is
// on-demand, a set of persistent customers and a number; Special : Order;
// all in the dictionary "Shop" that serves them from memory.
#ifndef SHOPSCHEMA_H
#define SHOPSCHEMA_H

#include "pathschema.h"

namespace shopschema {

using pathschema::AddMember;

class ShopDict : public TestDict {
 public:
  ShopDict() { logicalName_ = ZrString("Shop"); }
};

struct Shop {
  ShopDict dict;
  ZrMetaPersClass* order = dict.Add<ZrMetaPersClass>("Order", ZrClassId(400, 0));
  ZrMetaPersClass* special = dict.Add<ZrMetaPersClass>("Special", ZrClassId(401, 0));
  ZrMetaPersClass* customer = dict.Add<ZrMetaPersClass>("Customer", ZrClassId(402, 0));
  ZrMetaOnDemand* customerRef = dict.Add<ZrMetaOnDemand>("CustomerOnDemand", ZrClassId(403, 0));
  ZrMetaOnDemandSet* items = dict.Add<ZrMetaOnDemandSet>("CustomerOnDemandCSet", ZrClassId(404, 0));
  ZrMetaNonPersClass* embedded = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(405, 0));
  ZrMetaPersClassSet* plainSet = dict.Add<ZrMetaPersClassSet>("CustomerIndirectCSet", ZrClassId(406, 0));
  ZrMember* customerMember = AddMember<ZrOnDemandMember>(order, "customer", "CustomerOnDemand", customerRef);
  ZrMember* itemsMember = AddMember<ZrContainerMember>(order, "items", "CustomerOnDemandCSet", items);
  ZrMember* aMember = AddMember<ZrNonPersClassMember>(order, "a", "E", embedded);
  ZrMember* plainMember = AddMember<ZrContainerMember>(order, "plain", "CustomerIndirectCSet", plainSet);
  ZrTypeMember* number = AddMember<ZrTypeMember>(order, "n", "", nullptr);
  ZrMember* bMember = AddMember<ZrOnDemandMember>(embedded, "b", "CustomerOnDemand", customerRef);
  ZrMember* specialCustomer = nullptr;

  Shop() {
    number->SetTypeId(kZrTypeLong);
    customerRef->SetTargetHandle(customer->GetOwnHandle());
    plainSet->SetElementDesc(customer);
    auto* inherit = new ZrInherit;
    inherit->Assign(&dict, nullptr);
    inherit->SetBaseName(ZrString("Order"));
    inherit->SetBaseHandle(order->GetOwnHandle());
    special->AppendInherit(inherit);
  }
};

}  // namespace shopschema

#endif
