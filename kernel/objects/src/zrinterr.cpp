// The chain of internal error records.
#include "zrinterr.h"

// Links error records into a singly linked chain in which each record owns the one behind it: a
// new record hangs itself behind the previous one, and deleting a record deletes its successors.
ZrInternalError::ZrInternalError(int code, const char* text, const char* text2, ZrInternalError* previous)
    : code_(code), text_(text != nullptr ? text : ""), text2_(text2 != nullptr ? text2 : "") {
  if (previous != nullptr) previous->SetNext(this);
}

ZrInternalError::~ZrInternalError() {
  // Iteratively, so that a long chain does not recurse.
  ZrInternalError* next = next_;
  next_ = nullptr;
  while (next != nullptr) {
    ZrInternalError* after = next->next_;
    // Cut first, so that the destructor run by the delete finds no successor.
    next->next_ = nullptr;
    delete next;
    next = after;
  }
}

void ZrInternalError::SetNext(ZrInternalError* next) {
  if (next == next_) return;
  ZrInternalError* old = next_;
  next_ = next;
  delete old;
}

void ZrInternalError::Clear() {
  for (ZrInternalError* record = this; record != nullptr; record = record->next_) {
    record->code_ = 0;
    record->text_ = "";
    record->text2_ = "";
  }
}
