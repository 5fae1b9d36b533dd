// The operations of the administration object that the base class itself
// answers.
#include "zradmin.h"

ZrAdmin::~ZrAdmin() = default;

int ZrAdmin::Sync(ZrCollectList*) { return 0; }
