// The load-time builder of the library's repertoire: it empties the
// registry, then makes the 24 built-in code sets with their mapping tables
// (each from-Unicode table before the list that fills it), the 14 languages
// and the scripts, the collation elements (which mark the languages they
// name tailored) and ordering tables, and last the case-mapping table, which
// looks languages up. Members are made in declaration order and destroyed
// in reverse when the library unloads, so the order does not rest on how
// C++ orders static construction across source files.
#include <initializer_list>
#include <utility>

#include "zrcodeset.h"
#include "zrcodesetdata.h"
#include "zrlngcxt.h"
#include "zrordering.h"
#include "zrorderingbuild.h"
#include "zrunicodeprops.h"

namespace {

using namespace zrintl;

// Empties the registry tables; the first member of the builder.
struct ClearedTables {
  ClearedTables() { ZrLanguageContext::ClearTables(); }
  ~ClearedTables() { ZrLanguageContext::ClearTables(); }
};

// The page elements of the Unicode ordering table by high byte.
struct UnicodePages {
  const ZrOrdering* pages[256];

  UnicodePages(std::initializer_list<std::pair<unsigned char, const ZrOrdering*>> list) {
    for (const ZrOrdering*& page : pages) page = nullptr;
    for (const auto& entry : list) pages[entry.first] = entry.second;
  }
};

// An 8-bit code set with its two mapping tables, made in the order that the
// filling needs: the empty from-Unicode table, then the to-Unicode table that
// fills it, then the code set that enters itself.
struct MappedCodeSet {
  ZrDoubleMappingTable fromUnicode;
  ZrSimpleMappingTable toUnicode;
  ZrCodeSet codeSet;

  MappedCodeSet(const char* name, unsigned char code, const unsigned short list[256],
                const ZrScript* script, ZrOrderingTable* ordering)
      : fromUnicode(),
        toUnicode(list, &fromUnicode),
        codeSet(name, code, script, &toUnicode, &fromUnicode, ordering) {}
};

class ZrLangContextInit {
 public:
  ZrLangContextInit() = default;
  ZrLangContextInit(const ZrLangContextInit&) = delete;
  ZrLangContextInit& operator=(const ZrLangContextInit&) = delete;

 private:
  ClearedTables cleared_;

  // The code sets keep pointers to the script, which is made further down.
  MappedCodeSet iso8859_1_{"ISO8859_1", 1, kIso8859_1, &latin_, &iso8859_1Ordering_};
  MappedCodeSet iso8859_2_{"ISO8859_2", 12, kIso8859_2, &latin_, &iso8859_2Ordering_};
  MappedCodeSet iso8859_3_{"ISO8859_3", 13, kIso8859_3, &latin_, nullptr};
  MappedCodeSet iso8859_4_{"ISO8859_4", 14, kIso8859_4, &latin_, nullptr};
  MappedCodeSet iso8859_5_{"ISO8859_5", 15, kIso8859_5, &latin_, nullptr};
  MappedCodeSet iso8859_6_{"ISO8859_6", 16, kIso8859_6, &latin_, nullptr};
  MappedCodeSet iso8859_7_{"ISO8859_7", 17, kIso8859_7, &latin_, nullptr};
  MappedCodeSet iso8859_8_{"ISO8859_8", 18, kIso8859_8, &latin_, nullptr};
  MappedCodeSet iso8859_9_{"ISO8859_9", 19, kIso8859_9, &latin_, nullptr};
  MappedCodeSet iso8859_10_{"ISO8859_10", 20, kIso8859_10, &latin_, nullptr};
  MappedCodeSet iso8859_11_{"ISO8859_11", 21, kIso8859_11, &latin_, nullptr};
  MappedCodeSet iso8859_13_{"ISO8859_13", 23, kIso8859_13, &latin_, nullptr};
  MappedCodeSet iso8859_14_{"ISO8859_14", 24, kIso8859_14, &latin_, nullptr};
  MappedCodeSet iso8859_15_{"ISO8859_15", 25, kIso8859_15, &latin_, &iso8859_15Ordering_};
  MappedCodeSet iso8859_16_{"ISO8859_16", 26, kIso8859_16, &latin_, nullptr};
  MappedCodeSet cp1250_{"CP_1250", 7, kCp1250, &latin_, nullptr};
  MappedCodeSet cp1251_{"CP_1251", 8, kCp1251, &latin_, nullptr};
  MappedCodeSet cp1252_{"CP_1252", 9, kCp1252, &latin_, &cp1252Ordering_};
  MappedCodeSet cp1253_{"CP_1253", 10, kCp1253, &latin_, nullptr};
  MappedCodeSet next_{"NEXT", 4, kNext, &latin_, nullptr};
  MappedCodeSet os2_{"OS/2", 5, kOs2, &latin_, nullptr};
  ZrCodeSet unicode_{"Unicode", ZrCODESET_UNICODE, &latin_, nullptr, nullptr, &unicodeOrdering_};
  MappedCodeSet mac_{"MAC", 2, kMac, &latin_, nullptr};
  MappedCodeSet os2German_{"OS/2 (german)", 6, kOs2German, &latin_, nullptr};

  // Languages enter themselves, so they come after the code sets.
  ZrLanguage english_{"English", 1, 1, 0, 0};
  ZrLanguage german_{"German", 2, 1, 0, 0};
  ZrLanguage french_{"French", 3, 1, 0, 0};
  ZrLanguage italian_{"Italian", 4, 1, 0, 0};
  ZrLanguage spanish_{"Spanish", 5, 1, 0, 0};
  ZrLanguage danish_{"Danish", 6, 0, 0, 0};
  ZrLanguage dutch_{"Dutch", 7, 1, 0, 0};
  ZrLanguage faroese_{"Faroese", 8, 1, 0, 0};
  ZrLanguage finnish_{"Finnish", 9, 0, 0, 0};
  ZrLanguage icelandic_{"Icelandic", 10, 0, 0, 0};
  ZrLanguage irish_{"Irish", 11, 0, 0, 0};
  ZrLanguage norwegian_{"Norwegian", 12, 0, 0, 0};
  ZrLanguage portuguese_{"Portuguese", 13, 1, 0, 0};
  ZrLanguage swedish_{"Swedish", 14, 0, 0, 0};

  // The script of every built-in code set, and the one that the string
  // iterator reports for characters without collation data. Neither is
  // entered in the registry.
  ZrScript latin_{"Latin", 1, &english_};
  ZrScript latinWithoutLanguage_{"Latin", ZrSCRIPT_NO_COLLATION, nullptr};

  // The collation elements; the code sets above keep pointers to the
  // ordering tables made from them.
  ZrLanguage* const languagesByCode_[15] = {
      nullptr,   &english_, &german_,  &french_,    &italian_,
      &spanish_, &danish_,  &dutch_,   &faroese_,   &finnish_,
      &icelandic_, &irish_, &norwegian_, &portuguese_, &swedish_};
  ZrBuiltInOrdering elements_{languagesByCode_};

  // ISO8859_1's table doubles as page 0x00 of the Unicode table.
  ZrSimpleOrderingTable iso8859_1Ordering_{elements_.Page(0x00)};
  ZrSimpleOrderingTable unicodePage01_{elements_.Page(0x01)};
  ZrSimpleOrderingTable unicodePage02_{elements_.Page(0x02)};
  ZrSimpleOrderingTable unicodePage20_{elements_.Page(0x20)};
  ZrSimpleOrderingTable unicodePage21_{elements_.Page(0x21)};
  ZrSimpleOrderingTable iso8859_2Ordering_{elements_.ForCodeSet(kIso8859_2)};
  ZrSimpleOrderingTable iso8859_15Ordering_{elements_.ForCodeSet(kIso8859_15)};
  ZrSimpleOrderingTable cp1252Ordering_{elements_.ForCodeSet(kCp1252)};
  ZrOrdering pageElement00_{&iso8859_1Ordering_};
  ZrOrdering pageElement01_{&unicodePage01_};
  ZrOrdering pageElement02_{&unicodePage02_};
  ZrOrdering pageElement20_{&unicodePage20_};
  ZrOrdering pageElement21_{&unicodePage21_};
  UnicodePages unicodePages_{{0x00, &pageElement00_}, {0x01, &pageElement01_},
                             {0x02, &pageElement02_}, {0x20, &pageElement20_},
                             {0x21, &pageElement21_}};
  ZrDoubleOrderingTable unicodeOrdering_{unicodePages_.pages};

  // The case mappings, the process's properties table.
  ZrUniPropTable properties_;
};

ZrLangContextInit langContextInit;

}  // namespace
