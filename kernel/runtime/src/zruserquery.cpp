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

// Each setter and sort method hands a class id, a member position and a type code or user operand
// to a Put call and returns that call's result unchanged. Positions start again at 0 in each
// class, so 0 means userId under kUser but password under kIndividual, and id and position must be
// changed together.
const ZrClassId kUser(ZR_CLASS_USER, 0);
const ZrClassId kIndividual(ZR_CLASS_INDIVIDUAL, 0);
const ZrClassId kGroup(ZR_CLASS_GROUP, 0);

}  // namespace

const ZrClassIdentifier& ZrUserQuery::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_USER); }
// The address is that of the by-value parameter, so it is valid only until this method returns.
int ZrUserQuery::SetuserId(short id, unsigned short op) { return PutValue(kUser, 0, kZrTypeShort, &id, op); }
int ZrUserQuery::SortByuserId(ZrSortOp order) { return PutSortBy(kUser, 0, kZrTypeShort, order); }
int ZrUserQuery::SetloginName(const ZrString& name, unsigned short op) {
  return PutValue(kUser, 1, kZrTypeString, &name, op);
}
int ZrUserQuery::SortByloginName(ZrSortOp order) { return PutSortBy(kUser, 1, kZrTypeString, order); }
int ZrUserQuery::SetrealName(const ZrString& name, unsigned short op) {
  return PutValue(kUser, 2, kZrTypeString, &name, op);
}
int ZrUserQuery::SortByrealName(ZrSortOp order) { return PutSortBy(kUser, 2, kZrTypeString, order); }

const ZrClassIdentifier& ZrIndividualQuery::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_INDIVIDUAL);
}
int ZrIndividualQuery::Setpassword(const ZrString& stored, unsigned short op) {
  return PutValue(kIndividual, 0, kZrTypeString, &stored, op);
}
int ZrIndividualQuery::SortBypassword(ZrSortOp order) { return PutSortBy(kIndividual, 0, kZrTypeString, order); }

const ZrClassIdentifier& ZrGroupQuery::GetClassIdentifier() const { return *ZrSystemClassIdentifier(ZR_CLASS_GROUP); }
int ZrGroupQuery::Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserOnDemand* user) {
  // The null test has to come first, because the user is dereferenced for the next call.
  if (user == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The count keeps its low 32 bits: where unsigned long has 64, 4294967296 arrives as 0.
  return PutObjId(kGroup, 0, 1, *user, static_cast<uint32_t>(quantCount), quantMode);
}
int ZrGroupQuery::Setmembers(unsigned long quantCount, unsigned short quantMode, const ZrUserQuery* users) {
  if (users == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The member belongs to kGroup, while kUser goes along by address as a second class id; being a
  // namespace constant, it outlives the call.
  return PutSubQuery(kGroup, 0, const_cast<ZrUserQuery*>(users), static_cast<uint32_t>(quantCount), quantMode, &kUser);
}
