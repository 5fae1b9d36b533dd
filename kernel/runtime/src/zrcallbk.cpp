// The default note handling of callback objects.
#include "zrcallbk.h"

ZrCallbackBase::~ZrCallbackBase() = default;

int ZrCallbackBase::Notify(ZrObjectNote*) { return 0; }

int ZrCallbackBase::_Notify(ZrObjectNote* note) { return Notify(note); }
