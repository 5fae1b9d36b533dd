// Storing and loading object data (filled in the next step).
#include "zrdictcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"

int ZrMetaClass::StoreData(void*, ZrBuffer*, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMetaClass::LoadData(void*, ZrBuffer*, int, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMemberParam::StoreData(void*, ZrClassBuffer*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrMemberParam::LoadData(void*, ZrClassBuffer*, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
