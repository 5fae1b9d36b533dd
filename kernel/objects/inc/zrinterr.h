// A chain of internal error records (a code and two texts each) that the
// kernel hands to other libraries. Each record owns the records behind it.
#ifndef ZRINTERR_H
#define ZRINTERR_H

#include <cstdint>

#include "zrstring.h"

class ZrInternalError {
 public:
  ZrInternalError() = default;
  // With `previous`, this record takes the place of whatever followed it
  // (that chain is deleted).
  ZrInternalError(int code, const char* text, const char* text2, ZrInternalError* previous);
  // Deletes the whole chain behind this record.
  virtual ~ZrInternalError();

  // Deletes the chain that followed and links the given one.
  void SetNext(ZrInternalError* next);
  // Code 0 and empty texts in this record and every following one.
  void Clear();

  ZrInternalError* GetNext() const { return next_; }
  int GetCode() const { return code_; }
  const ZrString& GetText() const { return text_; }
  const ZrString& GetText2() const { return text2_; }

 private:
  ZrInternalError(const ZrInternalError&) = delete;
  ZrInternalError& operator=(const ZrInternalError&) = delete;

  int code_ = 0;
  ZrString text_;
  ZrString text2_;
  ZrInternalError* next_ = nullptr;  // owned
};

#endif
