// The process root pointer of every session and the session's destructor.
#include "zrbase.h"

ZrRoot* ZrBase::ZARN = nullptr;

ZrBase::~ZrBase() = default;
