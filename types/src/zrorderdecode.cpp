// Decoding of collation weights: a weight split into its parts, and a
// weight told as readable text or as one representative byte, which is how
// index keys in the ordering form are printed. The name tables cover every
// symbol and accent that the built-in weights use.
#include <cstdio>

#include "zrerrcodes.h"
#include "zrstring.h"
#include "zrstriter.h"

namespace {

// A symbol by its number (weight - 0x50): its name, and the byte that
// stands for it (7 where there is none).
struct SymbolName {
  unsigned short number;
  const char* name;
  unsigned char ch;
};

const SymbolName kSymbols[] = {
    {32, "_", '_'},
    {34, "macron sign", '.'},
    {35, "soft hyphen", '.'},
    {36, "-", '-'},
    {37, ",", ','},
    {38, ";", ';'},
    {39, ":", ':'},
    {40, "!", '!'},
    {41, "inverted exclamation mark", '.'},
    {42, "?", '?'},
    {44, "solidus", '/'},
    {46, "full stop", '.'},
    {49, "middle dot", '.'},
    {50, "cedilla", '.'},
    {52, "apostrophe", '\''},
    {55, "\"", '"'},
    {58, "left pointing double angle quotation mark", '.'},
    {59, "right pointing double angle quotation mark", '.'},
    {60, "(", '('},
    {62, ")", ')'},
    {64, "[", '['},
    {65, "]", ']'},
    {66, "{", '{'},
    {67, "}", '}'},
    {68, "section sign", '.'},
    {69, "pilcrow sign", '.'},
    {70, "copyright sign", '.'},
    {71, "registered sign", '.'},
    {73, "@", '@'},
    {74, "currency sign", '.'},
    {75, "cent sign", '.'},
    {76, "$", '$'},
    {77, "pound sign", '.'},
    {78, "yen sign", '.'},
    {79, "*", '*'},
    {80, "reverse solidus", '.'},
    {81, "&", '&'},
    {82, "#", '#'},
    {83, "%", '%'},
    {85, "+", '+'},
    {87, "plus minus sign", '.'},
    {88, "'", '\''},
    {89, "`", '`'},
    {91, "^", '^'},
    {94, "diaeresis", '.'},
    {96, "~", '~'},
    {98, "division sign", '.'},
    {99, "multiplication sign", '.'},
    {101, "<", '<'},
    {103, "=", '='},
    {105, ">", '>'},
    {106, "not sign", '.'},
    {107, "|", '|'},
    {108, "broken bar", '.'},
    {109, "degree sign", '.'},
    {110, "micron sign", '.'},
    {139, "inverted question mark", '.'},
};

const SymbolName* FindSymbol(unsigned short number) {
  for (const SymbolName& symbol : kSymbols) {
    if (symbol.number == number) return &symbol;
  }
  return nullptr;
}

// Accent codes 1 to 14 of a letter weight.
const char* const kAccents[] = {
    nullptr,           "cedilla",        "accent acute", "accent grave", "accent circumflex",
    "tilde",           "diaeresis",      "ring above",   "stroke",       "accent caron",
    "accent macron",   "accent breve",   "dot above",    "ogonek",       "accent double acute",
};

// The escape spellings of the ISO8859_1 bytes 0xC0 to 0xFF; bytes 0x80 to
// 0xBF have none.
const char* const kEscapes[64] = {
    "\\`A", "\\'A", "\\^A", "\\~A", "\\\"A", "\\AA", "\\AE", "\\,C",   // C0
    "\\`E", "\\'E", "\\^E", "\\\"E", "\\`I", "\\'I", "\\^I", "\\\"I",  // C8
    "\\-D", "\\~N", "\\`O", "\\'O", "\\^O", "\\~O", "\\\"O", "",       // D0
    "\\-O", "\\`U", "\\'U", "\\^U", "\\\"U", "\\'Y", "\\TH", "\\ss",   // D8
    "\\`a", "\\'a", "\\^a", "\\~a", "\\\"a", "\\aa", "\\ae", "\\,c",   // E0
    "\\`e", "\\'e", "\\^e", "\\\"e", "\\`i", "\\'i", "\\^i", "\\\"i",  // E8
    "\\-d", "\\~n", "\\`o", "\\'o", "\\^o", "\\~o", "\\\"o", "",       // F0
    "\\-o", "\\`u", "\\'u", "\\^u", "\\\"u", "\\'y", "\\th", "\\\"y",  // F8
};

bool IsIdeographClass(unsigned short w, unsigned char script) {
  return (w & 0x8000) != 0 || (script & 0x7F) >= 20;
}

// The plain letter of a letter weight: upper case from 'A', any other case
// from 'a'; letter 3 is A or a.
char PlainLetter(unsigned short w) {
  const unsigned short letterCase = (w >> 12) & 3;
  const unsigned short letter = (w >> 2) & 0x1F;
  return static_cast<char>((letterCase == 0 ? 62 : 94) + letter);
}

// The first weight of an ISO8859_1 byte in English.
unsigned short Iso8859_1Weight(unsigned char byte) {
  const char text[2] = {static_cast<char>(byte), 0};
  ZrStringIterator it(text, 1, 1, 1);
  return it.GetNextOrder(0);
}

}  // namespace

int ZrExtractSymbolFromOrder(unsigned short w, unsigned short& symbol) {
  if (w < 0x50 || w > 0x3EFF) return ERR_ZR_INVALID_PARAMETER;
  symbol = w - 0x50;
  return 0;
}

int ZrExtractDigitFromOrder(unsigned short w, unsigned short& digit, unsigned short& expand) {
  if (w < 0x3F00 || w > 0x3FFF) return ERR_ZR_INVALID_PARAMETER;
  expand = w & 1;
  digit = static_cast<unsigned short>((w / 2 - 8064) / 5);
  return 0;
}

int SplitLetterWeight(unsigned short w, unsigned short& letterCase, unsigned short& accent,
                      unsigned short& letter, unsigned short& extension) {
  if ((w & 0x8000) != 0) return ERR_ZR_INVALID_PARAMETER;
  letterCase = (w >> 12) & 3;
  accent = (w >> 7) & 0x1F;
  letter = (w >> 2) & 0x1F;
  extension = w & 3;
  return 0;
}

int ZrConvertOrderToString(unsigned short w, unsigned char script, ZrString& text) {
  if (IsIdeographClass(w, script)) {
    char han[32];
    std::snprintf(han, sizeof han, "HAN character 0x%04x\n", w);
    text = han;
    return 0;
  }
  if (w < 0x50) {
    text = w == 0x0D ? "undefined ordering indicator" : "space";
    return 0;
  }
  unsigned short symbol = 0;
  if (ZrExtractSymbolFromOrder(w, symbol) == 0) {
    text = "symbol ";
    if (const SymbolName* named = FindSymbol(symbol)) text << named->name;
    return 0;
  }
  unsigned short digit = 0, expand = 0;
  if (ZrExtractDigitFromOrder(w, digit, expand) == 0) {
    text = "digit ";
    text << static_cast<int>(digit);
    if (expand != 0) text << " with expand";
    return 0;
  }
  unsigned short letterCase = 0, accent = 0, letter = 0, extension = 0;
  SplitLetterWeight(w, letterCase, accent, letter, extension);
  text = letterCase == 0 ? "upper " : "lower ";
  text << "letter " << PlainLetter(w);
  if (accent >= 1 && accent <= 14) text << " with " << kAccents[accent];
  if (extension != 0) text << " with extension";
  return 0;
}

int ZrConvertOrderToChar(unsigned short w, unsigned char script, unsigned char& ch, int accented,
                         const char** name) {
  ch = 7;
  if (name != nullptr) *name = "";
  if (IsIdeographClass(w, script)) {
    ch = 127;
    return 0;
  }
  if (w < 0x50) {
    ch = ' ';
    return 0;
  }
  unsigned short symbol = 0;
  if (ZrExtractSymbolFromOrder(w, symbol) == 0) {
    if (const SymbolName* named = FindSymbol(symbol)) ch = named->ch;
    return 0;
  }
  unsigned short digit = 0, expand = 0;
  if (ZrExtractDigitFromOrder(w, digit, expand) == 0) {
    ch = static_cast<unsigned char>('0' + digit);
    return 0;
  }
  ch = static_cast<unsigned char>(PlainLetter(w));
  const unsigned short accent = (w >> 7) & 0x1F;
  if (accent == 0 || accented == 0) return 0;
  for (int byte = 128; byte <= 255; ++byte) {
    if (Iso8859_1Weight(static_cast<unsigned char>(byte)) != w) continue;
    ch = static_cast<unsigned char>(byte);
    if (name != nullptr) *name = byte >= 0xC0 ? kEscapes[byte - 0xC0] : "";
    break;
  }
  return 0;
}
