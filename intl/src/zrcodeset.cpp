// Code sets and their mapping tables: one character from any code set into
// this one through Unicode, and the way to a character's case-mapping
// properties. The from-Unicode table of an 8-bit code set is filled from its
// to-Unicode list, page by page of the high bytes in use.
#include "zrcodeset.h"

#include <new>

#include "zrlngcxt.h"
#include "zrunicodeprops.h"

ZrSimpleMappingTable::ZrSimpleMappingTable() {
  for (unsigned short& entry : entries_) entry = 0x007F;
}

ZrSimpleMappingTable::ZrSimpleMappingTable(const unsigned short list[256],
                                           ZrDoubleMappingTable* reverse) {
  for (int i = 0; i < 256; ++i) {
    entries_[i] = list[i];
    // A page that could not be made leaves its characters unmappable (0x7F).
    if (ZrMapping* page = reverse->Page(static_cast<unsigned char>(list[i] >> 8)))
      page->Set(static_cast<unsigned char>(list[i] & 0xFF), static_cast<unsigned short>(i));
  }
}

ZrDoubleMappingTable::ZrDoubleMappingTable() {
  for (ZrMapping*& page : pages_) page = nullptr;
}

ZrDoubleMappingTable::~ZrDoubleMappingTable() {
  for (ZrMapping*& page : pages_) {
    delete page;
    page = nullptr;
  }
}

unsigned short ZrDoubleMappingTable::Map(unsigned short u) const {
  const ZrMapping* page = pages_[u >> 8];
  return page == nullptr ? 0x007F : page->Map(u);
}

ZrMapping* ZrDoubleMappingTable::Page(unsigned char high) {
  if (pages_[high] == nullptr) pages_[high] = new (std::nothrow) ZrMapping;
  return pages_[high];
}

ZrCodeSet::ZrCodeSet(const char*, unsigned char code, const ZrScript* script,
                     ZrMappingTable* toUnicode, ZrMappingTable* fromUnicode,
                     ZrOrderingTable* ordering)
    : script_(script),
      toUnicode_(toUnicode),
      fromUnicode_(fromUnicode),
      ordering_(ordering),
      code_(code) {
  ZrLanguageContext::InstallCodeSet(this);
}

unsigned char ZrCodeSet::GetScript(unsigned char) const {
  return script_ != nullptr ? script_->GetCode() : 0;
}

unsigned short ZrCodeSet::MapFrom(unsigned short ch, unsigned char from) const {
  if (from == ZrCODESET_NONE) from = ZrLanguageContext::GetNativeCodeSet();
  if (from == code_) return ch;
  if (from == ZrCODESET_ORDERING) return 0;  // a collation weight has no character
  if (from != ZrCODESET_UNICODE) {
    // A code set that an application made without tables passes characters
    // through as they are.
    const ZrMappingTable* source = ZrLanguageContext::QueryCodeSet(from)->toUnicode_;
    if (source != nullptr) ch = source->Map(ch);
  }
  if (code_ == ZrCODESET_UNICODE || fromUnicode_ == nullptr) return ch;
  return fromUnicode_->Map(ch);
}

ZrUnicodeProps* ZrCodeSet::GetUnicodeProps(unsigned short ch, unsigned char language) const {
  if (code_ != ZrCODESET_UNICODE)
    ch = ZrLanguageContext::QueryCodeSet(ZrCODESET_UNICODE)->MapFrom(ch, code_);
  const ZrUniPropTable* table = ZrUniPropTable::GetProcessTable();
  ZrUnicodeProps* entry = table != nullptr ? table->Find(ch) : nullptr;
  return entry != nullptr ? entry->ForLanguage(language) : nullptr;
}

ZrNoCodeSet::ZrNoCodeSet()
    : ZrCodeSet("none", ZrCODESET_NONE, nullptr, nullptr, nullptr, nullptr) {}

unsigned char ZrNoCodeSet::GetScript(unsigned char) const { return 0; }

unsigned short ZrNoCodeSet::MapFrom(unsigned short ch, unsigned char) const { return ch; }

ZrOrderCodeSet::ZrOrderCodeSet()
    : ZrCodeSet("ordering", ZrCODESET_ORDERING, nullptr, nullptr, nullptr, nullptr) {}

unsigned char ZrOrderCodeSet::GetScript(unsigned char language) const {
  return static_cast<unsigned char>(language & 0x7F);
}

unsigned short ZrOrderCodeSet::MapFrom(unsigned short ch, unsigned char) const { return ch; }
