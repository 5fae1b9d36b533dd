// The format language of the identity values: named conversions (%B base,
// %L low, %H high, %D database, %C class number, %V class version) and the
// positional ones ("%h?" and "%l?", each taking the next part of the type's
// positional order), printed into a text of at most 511 characters and
// scanned back without comparing the literals.
#ifndef ZRIDTEXT_H
#define ZRIDTEXT_H

#include <cstdint>

class ZrString;

enum ZrIdPart { kZrIdBase, kZrIdLow, kZrIdHigh, kZrIdDatabase, kZrIdNumber, kZrIdVersion };
constexpr int kZrIdPartCount = 6;

// The parts one type knows: its named letters and its positional order
// (the width of each position follows from the part: base and low are
// 32-bit "l" parts, the others 16-bit "h" parts).
struct ZrIdLanguage {
  const char* letters;       // the named conversion letters
  const ZrIdPart* order;     // the positional order
  int orderLength;
  bool hasLongForm;          // "%l" is positional; otherwise an ordinary "%" pair
};

struct ZrIdParts {
  uint32_t value[kZrIdPartCount] = {};
  bool versionRead = false;  // a %V conversion was scanned
};

// Assigns the printed text to out; the format is not null.
ZrString& ZrIdPrint(ZrString& out, const ZrIdLanguage& language, const ZrIdParts& parts,
                    const char* format);

// Scans text with format into parts, which start at 0. False when the text
// begins with the null print text (the caller sets the null value).
bool ZrIdScan(const ZrString& text, const ZrIdLanguage& language, const char* format,
              ZrIdParts& parts);

#endif
