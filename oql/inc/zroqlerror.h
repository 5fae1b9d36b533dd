// The errors of one statement: every stage of the query language records
// its failures here in order, the manager maps the language's own codes to
// their fixed texts (others go to the basics catalog) and formats the list
// for the caller or an OQL console.
#ifndef ZROQLERROR_H
#define ZROQLERROR_H

#include <cstdint>

#include "zroqlconsole.h"
#include "zroqlvlist.h"
#include "zrstring.h"

class ZrOqlError : public VListObj {
 public:
  explicit ZrOqlError(int code = 0) : code_(code) {}
  ZrOqlError(int code, const char* text) : code_(code), text_(text) {}
  ZrOqlError(int code, const ZrString& text) : code_(code), text_(text) {}
  ZrOqlError(const ZrOqlError& other) : VListObj(), code_(other.code_), text_(other.text_) {}
  // Sets the code and empties the text.
  ZrOqlError& operator=(int code);
  ZrOqlError& operator=(const ZrOqlError& other);

  int Code() const { return code_; }
  const ZrString& Text() const { return text_; }

 private:
  int32_t code_;
  ZrString text_;
};

class ZrOqlErrorMgr {
 public:
  ZrOqlErrorMgr() = default;
  ~ZrOqlErrorMgr() { Clear(); }

  // Deletes all recorded errors.
  void Clear();
  // Appends a copy; nothing is recorded when the copy cannot be made.
  void AddError(const ZrOqlError& error);
  void AddError(int code);
  // Counted from the first recorded (0); index below the count.
  const ZrOqlError& operator[](int32_t index) const;
  // A 32-bit count: a statement can record more errors than 16 bits hold.
  int32_t Count() const { return list_.Count(); }

  // Per error: code, ':', '"', text, '"', end of line.
  void PrintOn(ZrOqlConsole& console) const;
  // The language's fixed text of code, else the basics catalog's.
  ZrString GetErrorMessage(int code) const;
  // Appends "# <last code> : <table text>" and then "# <code> : <text>" per
  // error; unchanged without errors.
  const ZrString& GetOqlErrMsg(ZrString& out) const;
  // The same, preceded by the function line when function is not empty.
  const ZrString& GetOqlErrMsg(ZrString& out, const ZrString& function) const;

 private:
  ZrOqlErrorMgr(const ZrOqlErrorMgr&) = delete;
  ZrOqlErrorMgr& operator=(const ZrOqlErrorMgr&) = delete;

  VList list_;
};

// The -3003 text of a literal that does not stand for a value of its type:
// "wrong format of "<text>". Please use the format <format> Please take
// care of parentheses and blanks."
ZrString WrongFormatText(const char* text, const char* format);

ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlError& error);
ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlErrorMgr& errors);
// Written in the console's code set (the default 8-bit code set of the
// language context); a string without code set counts as native.
ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrString& text);

#endif
