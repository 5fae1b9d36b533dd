// The encryption object's base: the ciphers themselves come from the
// encryption module, which derives from it.
#include "zrencrypt.h"

ZrEncryption::~ZrEncryption() = default;
