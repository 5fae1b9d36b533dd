// The notes without behaviour of their own: the root, the information, the
// broadcast and the class-version question.
#include "zrinform.h"
#include "zrnote.h"
#include "zrversinfo.h"

ZrNote::~ZrNote() = default;

ZrInformation::~ZrInformation() = default;

ZrDBBroadcast::~ZrDBBroadcast() = default;

ZrVersionInfo::~ZrVersionInfo() = default;
