// The parameter record base: its destructor is the one out-of-line member.
#include "zrparamobj.h"

ZrParamObject::~ZrParamObject() = default;
