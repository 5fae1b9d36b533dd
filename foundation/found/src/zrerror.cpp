// ZrError and ZrLoginError compose the text of a return code; module ranges
// are asked before the catalog. Composed texts are cut to the 256-character
// buffers, never written past them.
#include "zrerror.h"

#include <cstdio>

#include "zrerrtab.h"

namespace {

// Turns a return code into text, either bare or composed with a prefix and the number. ZrError
// settles 0 itself, then tries the query-language ranges, the registered module callbacks, the
// catalog and last a general rule. ZrLoginError has a short list of its own and asks none of
// these. Both end in Compose, which writes to the caller's buffer or, without one, to a static
// buffer that the next such call overwrites.
const char kQueryLanguageText[] =
    "To get the OQL-Errors, use GetOqlErrMsg(...) at one of the OQL-Interface-Classes";

char errorBuffer[ZR_ERROR_TEXT_SIZE];
char loginBuffer[ZR_ERROR_TEXT_SIZE];
char loginTextOnly[ZR_ERROR_TEXT_SIZE];

bool IsQueryLanguageCode(int code) {
  return (code >= -3099 && code <= -3001) || (code >= 3001 && code <= 3003);
}

// Never null, so ZrError has a text for whatever code it gets. The catalog goes first, so a listed
// code from 1 to 999 keeps its own text.
const char* CatalogOrRule(int code) {
  if (const char* text = ZrCatalogText(code)) return text;
  if (code >= 1 && code <= 999) return "count";
  return "unknown error";
}

// Step 6 of both lookups: the text alone, or composed into the buffer.
const char* Compose(char* buffer, const char* prefix, int code, const char* text, int textOnly) {
  // The buffer stays untouched here; the caller gets the source text itself.
  if (textOnly) return text;
  if (prefix != nullptr)
    std::snprintf(buffer, ZR_ERROR_TEXT_SIZE, "%s : %d -> %s", prefix, code, text);
  else
    std::snprintf(buffer, ZR_ERROR_TEXT_SIZE, "%s", text);
  return buffer;
}

// Code 0 is no special case for a login: with the prefix "X" it becomes "X : 0 -> Login to
// Database".
const char* LoginText(int code) {
  switch (code) {
    case 0: return "Login to Database";
    case 1: return "Login to Dictionary";
    case -2301: return "Password is invalid";
    case -2302: return "Login name is not unique, please contact Admin";
    case -2307: return "Login name is invalid";
    case -2017: return "Login data inconsistent, please contact Admin";
    default: return nullptr;
  }
}

}  // namespace

const char* ZrError(char* buffer, const char* prefix, int code, int textOnly) {
  // A buffer passed in must hold ZR_ERROR_TEXT_SIZE characters, the limit given to snprintf.
  if (buffer == nullptr) buffer = errorBuffer;
  if (code == 0) {
    if (textOnly) return "ok";
    if (prefix != nullptr)
      std::snprintf(buffer, ZR_ERROR_TEXT_SIZE, "%s : ok", prefix);
    else
      std::snprintf(buffer, ZR_ERROR_TEXT_SIZE, "0");
    return buffer;
  }
  const char* text = nullptr;
  if (IsQueryLanguageCode(code))
    text = kQueryLanguageText;
  else if ((text = ZrModuleErrorCallbackList::GetInstance().GetError(code)) == nullptr)
    text = CatalogOrRule(code);
  return Compose(buffer, prefix, code, text, textOnly);
}

const char* ZrLoginError(char* buffer, const char* prefix, int code, int textOnly) {
  if (buffer == nullptr) buffer = loginBuffer;
  const char* text = LoginText(code);
  if (text == nullptr) {
    // The text alone of an unlisted code lives in a buffer of its own, so
    // that it stays valid after the call.
    std::snprintf(loginTextOnly, sizeof loginTextOnly, "Login failed, Error was: %d", code);
    text = loginTextOnly;
  }
  return Compose(buffer, prefix, code, text, textOnly);
}

ZrModuleErrorCallbackList& ZrModuleErrorCallbackList::GetInstance() {
  // Never deleted, so the list can still be used while other static objects are being destroyed.
  static ZrModuleErrorCallbackList* instance = new ZrModuleErrorCallbackList();
  return *instance;
}

// A null callback removes a registration, and both bounds must then match it exactly. Otherwise
// the range is added, unless it overlaps a registered one or no slot is free.
int ZrModuleErrorCallbackList::SetModuleErrorCallback(Callback callback, int upper, int lower) {
  if (upper < lower) return ERR_ZR_INVALID_PARAMETER;
  if (callback == nullptr) {
    for (Registration& slot : slots_) {
      if (slot.Taken() && slot.upper == upper && slot.lower == lower) {
        slot = Registration();
        return 0;
      }
    }
    return ERR_ZR_INVALID_PARAMETER;
  }
  Registration* free = nullptr;
  // The loop goes on past the first free slot, because a later one may hold an overlapping range.
  for (Registration& slot : slots_) {
    if (!slot.Taken()) {
      if (free == nullptr) free = &slot;
    } else if (slot.Overlaps(upper, lower)) {
      return ERR_ZR_INVALID_PARAMETER;
    }
  }
  if (free == nullptr) return ERR_ZR_INVALID_PARAMETER;
  free->callback = callback;
  free->upper = upper;
  free->lower = lower;
  return 0;
}

char* ZrModuleErrorCallbackList::GetError(int code) {
  for (const Registration& slot : slots_) {
    // Ranges do not overlap, so the order of the slots does not matter. A null answer sends
    // ZrError on to the catalog.
    if (slot.Claims(code)) return slot.callback(code);
  }
  return nullptr;
}
