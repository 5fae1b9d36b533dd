// The kind answers of dictionaries.
#include "zrclassdict.h"

ZrClassDict::ZrClassDict() = default;
ZrClassDict::~ZrClassDict() = default;
unsigned short ZrClassDict::IsDictionary() { return 1; }
ZrClassDict* ZrClassDict::cast2ZrClassDict() { return this; }
ZrMasterDict* ZrClassDict::GetMasterDict() { return nullptr; }

ZrMasterDict::ZrMasterDict() = default;
ZrMasterDict::~ZrMasterDict() = default;
unsigned short ZrMasterDict::IsMasterDict() { return 1; }
ZrMasterDict* ZrMasterDict::cast2ZrMasterDict() { return this; }
