// Keeps the process-wide defaults that string and type tests change (the
// language context's code set, language, compare operation and console code
// set, and the type manager's option word) and puts them back when it goes.
#ifndef SAVEDDEFAULTS_H
#define SAVEDDEFAULTS_H

#include <cstdint>

#include "zrlngcxt.h"
#include "zrtypeopts.h"

class SavedDefaults {
 public:
  SavedDefaults()
      : codeSet_(ZrLanguageContext::GetDefaultCodeSet()),
        language_(ZrLanguageContext::GetDefaultLanguage()),
        cmpOp_(ZrLanguageContext::GetDefaultCmpOp()),
        console_(ZrLanguageContext::GetConsoleCodeSet()),
        options_(___ZrTypeMgrOptions()) {}
  ~SavedDefaults() {
    ZrLanguageContext::SetDefaultCodeSet(codeSet_);
    ZrLanguageContext::SetDefaultLanguage(language_);
    ZrLanguageContext::SetDefaultCmpOp(cmpOp_);
    ZrLanguageContext::SetConsoleCodeSet(console_);
    ___ZrTypeMgrOptions() = options_;
  }
  SavedDefaults(const SavedDefaults&) = delete;
  SavedDefaults& operator=(const SavedDefaults&) = delete;

 private:
  unsigned char codeSet_;
  unsigned char language_;
  unsigned short cmpOp_;
  unsigned char console_;
  int32_t options_;
};

#endif
