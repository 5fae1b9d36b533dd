// Texts of return codes: the catalog lookup ZrError, the login dialogue's
// ZrLoginError, and the registration through which one loadable module can
// supply texts for a code range of its own ahead of the catalog.
#ifndef ZRERROR_H
#define ZRERROR_H

#include "zrerrcodes.h"

// Size of the shared result buffers and the most ever written into a
// caller's buffer (terminator included).
const int ZR_ERROR_TEXT_SIZE = 256;

// The text of `code`: alone when textOnly is not 0, else composed into
// `buffer` (a shared buffer when null) as "prefix : code -> text".
const char* ZrError(char* buffer, const char* prefix, int code, int textOnly);

// The same for the codes of a login, with a table of its own.
const char* ZrLoginError(char* buffer, const char* prefix, int code, int textOnly);

class ZrModuleErrorCallbackList {
 public:
  using Callback = char* (*)(int code);

  static ZrModuleErrorCallbackList& GetInstance();

  // Registers `callback` for the codes strictly between lower and upper, or,
  // with a null callback, removes the registration of exactly that range.
  // -2002 for a reversed range, an overlap or an unknown removal.
  int SetModuleErrorCallback(Callback callback, int upper, int lower);

  // The registered text for `code`, null when no range claims it.
  char* GetError(int code);

 private:
  struct Registration {
    Callback callback = nullptr;
    int upper = 0;
    int lower = 0;
    bool Taken() const { return callback != nullptr; }
    bool Overlaps(int up, int low) const { return low <= upper && up >= lower; }
    bool Claims(int code) const { return Taken() && lower < code && code < upper; }
  };

  ZrModuleErrorCallbackList() = default;

  // The module slot, and a second one for a range that does not overlap it.
  Registration slots_[2];
};

#endif
