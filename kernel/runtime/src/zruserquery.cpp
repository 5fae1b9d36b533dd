// The query classes of the users: each setter writes one member operation
// of the user classes' stored members (ZrUser 0 userId, 1 loginName,
// 2 realName; ZrIndividual 0 password; ZrGroup 0 members) into the stream.
#include "zruserquery.h"

#include "zrerrcodes.h"
#include "zrondemand.h"
#include "zrstring.h"
#include "zrsysclassids.h"
#include "zrtypemgr.h"
#include "zruser.h"

namespace {

// Turns typed calls on user, individual and group queries into the inherited Put calls, and hands
// their int result back unchanged. Text and sort operations go through two shared helpers, while
// the short id, the object reference and the nested query call their Put function directly. A
// member is addressed by class and number together, because the numbers start again at 0 in each
// class: 0 is a short under kUser but a string under kIndividual.
const ZrClassId kUser(ZR_CLASS_USER, 0);
const ZrClassId kIndividual(ZR_CLASS_INDIVIDUAL, 0);
const ZrClassId kGroup(ZR_CLASS_GROUP, 0);

int PutText(ZrQuery* query, const ZrClassId& cls, unsigned short member, const ZrString& text,
            unsigned short op) {
  return query->PutMember(cls, member, kZrTypeString, 1, &text, op, 0, 0);
}

int PutSort(ZrQuery* query, const ZrClassId& cls, unsigned short member, char type, ZrSortOp order) {
  return query->PutSortMember(cls, member, type, 1, order, 0, 0, 0);
}

}  // namespace

const ZrClassIdentifier& ZrUserQuery::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }
// PutText fixes the type to string, so the short goes to PutMember itself. The address passed is
// that of this call's own parameter and is valid only until the return.
int ZrUserQuery::SetuserId(short id, unsigned short op) { return PutMember(kUser, 0, kZrTypeShort, 1, &id, op, 0, 0); }
int ZrUserQuery::SortByuserId(ZrSortOp order) { return PutSort(this, kUser, 0, kZrTypeShort, order); }
int ZrUserQuery::SetloginName(const ZrString& name, unsigned short op) { return PutText(this, kUser, 1, name, op); }
int ZrUserQuery::SortByloginName(ZrSortOp order) { return PutSort(this, kUser, 1, kZrTypeString, order); }
int ZrUserQuery::SetrealName(const ZrString& name, unsigned short op) { return PutText(this, kUser, 2, name, op); }
int ZrUserQuery::SortByrealName(ZrSortOp order) { return PutSort(this, kUser, 2, kZrTypeString, order); }

const ZrClassIdentifier& ZrIndividualQuery::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_INDIVIDUAL);
}
// The text is passed on exactly as given; no hashing or encoding happens here.
int ZrIndividualQuery::Setpassword(const ZrString& stored, unsigned short op) {
  return PutText(this, kIndividual, 0, stored, op);
}
int ZrIndividualQuery::SortBypassword(ZrSortOp order) { return PutSort(this, kIndividual, 0, kZrTypeString, order); }

const ZrClassIdentifier& ZrGroupQuery::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_GROUP); }
int ZrGroupQuery::Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserOnDemand* user) {
  // Must come before the call below, which dereferences the pointer.
  if (user == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return PutObjId(kGroup, 0, 1, *user, static_cast<uint32_t>(quantCount), quantMode);
}
// Matches members through a nested user query instead of one given object; kUser goes along as the
// class.
int ZrGroupQuery::Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserQuery* users) {
  if (users == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return PutSubQuery(kGroup, 0, const_cast<ZrUserQuery*>(users), static_cast<uint32_t>(quantCount), quantMode,
                     &kUser);
}
