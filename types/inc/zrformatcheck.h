// Checks of printf- and scanf-style formats that reach the type library
// from outside (callers, stored classes, queries): a format is used only
// when it holds exactly one conversion that fits the value ("%%" aside),
// or, for doubles, the two-value "ldexp(" form; otherwise the caller takes
// the type's default format.
#ifndef ZRFORMATCHECK_H
#define ZRFORMATCHECK_H

// What a print routine passes for the one conversion.
enum class ZrPrintKind {
  kChar,           // a byte widened to int: c d i o u x X (hh)
  kShort,          // a 16-bit value widened to int: d i o u x X (h, hh)
  kInt,            // a 32-bit int: c d i o u x X
  kLong,           // a 32-bit long field, widened to long: ld li lo lu lx lX
  kDouble,         // a double (also a float widened): f F e E g G a A (l)
  kDoubleOrLdexp,  // kDouble, or "ldex..." with a double and then an int
  kString,         // a terminated text: s
};

// Where a scan stores its one value.
enum class ZrScanKind {
  kByte,    // 1 byte: c (width 1), hhd hhi hho hhu hhx hhX
  kShort,   // 2 bytes: hd hi ho hu hx hX
  kInt,     // 4 bytes: d i o u x X
  kLong,    // a long temporary: ld li lo lu lx lX
  kFloat,   // a float: f F e E g G a A
  kDouble,  // a double: lf lF le lE lg lG la lA
  kLdexp,   // "ldex..." with a double, then an int
};

bool ZrPrintFormatFits(const char* format, ZrPrintKind kind);
// A print format whose conversions are exactly `count` texts ("%s", with
// flags, width and precision), for formats that take several texts.
bool ZrTextFormatFits(const char* format, int count);
bool ZrScanFormatFits(const char* format, ZrScanKind kind);

// The "ldexp(" form: a format that does not begin with "%" and begins with
// "ldex".
bool ZrIsLdexpFormat(const char* format);

#endif
