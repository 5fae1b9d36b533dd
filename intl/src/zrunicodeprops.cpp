// The properties table of case mappings and the rule by which an entry
// enters it: the first entry that names a character keeps its slot, and
// every entered pair makes the lower case map up and the upper case map
// down. Entries, variants and pages are freed with the table.
#include "zrunicodeprops.h"

#include <new>

#include "zrlngcxt.h"
#include "zrunipropdata.h"

namespace {

const ZrUniPropTable* processTable = nullptr;

}  // namespace

ZrUnicodeProps::ZrUnicodeProps(ZrUniPropTable* table, unsigned short upper, unsigned short lower,
                               unsigned char language, unsigned short first,
                               unsigned short second)
    : upper_(upper), lower_(0) {
  Enter(table, lower, language, first, second, false);
}

ZrUnicodeProps::ZrUnicodeProps(ZrUniPropTable* table, unsigned short upper, unsigned short lower,
                               unsigned short second, bool variant)
    : upper_(upper), lower_(0) {
  Enter(table, lower, 0, 0, second, variant);
}

ZrUnicodeProps::ZrUnicodeProps(unsigned short lower) : upper_(0), lower_(lower) {}

ZrUnicodeProps::~ZrUnicodeProps() {
  for (uint32_t i = 0; i < variants_.GetCount(); ++i) delete variants_.At(i);
}

void ZrUnicodeProps::Enter(ZrUniPropTable* table, unsigned short lower, unsigned char language,
                           unsigned short first, unsigned short second, bool variant) {
  // Step 2: the slot of the lower case, unless an earlier entry holds it. A
  // variant always finds it held (by its own entry, or by the one that kept
  // its entry out) and belongs to its entry.
  if (!variant) {
    ZrUnicodeProps** slot = table->Slot(lower);
    if (slot != nullptr && *slot == nullptr)
      *slot = this;
    else
      table->Keep(this);
  }
  if (language != 0) {
    // Step 3: the language's variant, upper case `first` (and `second`).
    ZrUnicodeProps* entry = new (std::nothrow) ZrUnicodeProps(table, first, lower, second, true);
    if (entry != nullptr) {
      languages_.Append(ZrLanguageContext::QueryLanguage(language));
      variants_.Append(entry);
    }
  } else if (second != 0) {
    // Step 4: an expansion, and nothing more.
    expansion_.Append(second);
    return;
  }
  PairWithUpper(table, upper_, lower);
}

// Step 5: the lower case of the upper-case character.
void ZrUnicodeProps::PairWithUpper(ZrUniPropTable* table, unsigned short upper,
                                   unsigned short lower) {
  if (upper == lower) {
    lower_ = lower;
    return;
  }
  ZrUnicodeProps** slot = table->Slot(upper);
  if (slot != nullptr && *slot == nullptr) *slot = new (std::nothrow) ZrUnicodeProps(lower);
}

ZrUnicodeProps* ZrUnicodeProps::ForLanguage(unsigned char language) {
  for (uint32_t i = 0; i < languages_.GetCount(); ++i) {
    const ZrLanguage* candidate = languages_.At(i);
    if (candidate != nullptr && candidate->GetCode() == language && variants_.At(i) != nullptr)
      return variants_.At(i);
  }
  return this;
}

ZrUniPropPage::ZrUniPropPage() {
  for (ZrUnicodeProps*& entry : entries_) entry = nullptr;
}

ZrUniPropPage::~ZrUniPropPage() {
  for (ZrUnicodeProps*& entry : entries_) {
    delete entry;
    entry = nullptr;
  }
}

ZrUniPropTable::ZrUniPropTable() {
  for (ZrUniPropPage*& page : pages_) page = nullptr;
  if (processTable == nullptr) processTable = this;
  for (int i = 0; i < zrintl::kUniPropEntryCount; ++i) {
    const zrintl::ZrUniPropData& data = zrintl::kUniPropEntries[i];
    // The entry enters itself; the table owns it from then on.
    new (std::nothrow) ZrUnicodeProps(this, data.upper, data.lower, data.language, data.first,
                                      data.second);
  }
}

ZrUniPropTable::~ZrUniPropTable() {
  if (processTable == this) processTable = nullptr;
  for (int i = 255; i >= 0; --i) {
    delete pages_[i];
    pages_[i] = nullptr;
  }
  for (uint32_t i = kept_.GetCount(); i > 0; --i) delete kept_.At(i - 1);
}

ZrUnicodeProps* ZrUniPropTable::Find(unsigned short u) const {
  const ZrUniPropPage* page = pages_[u >> 8];
  return page != nullptr ? page->Get(static_cast<unsigned char>(u & 0xFF)) : nullptr;
}

ZrUnicodeProps** ZrUniPropTable::Slot(unsigned short u) {
  ZrUniPropPage*& page = pages_[u >> 8];
  if (page == nullptr) page = new (std::nothrow) ZrUniPropPage;
  return page != nullptr ? &page->Slot(static_cast<unsigned char>(u & 0xFF)) : nullptr;
}

void ZrUniPropTable::Keep(ZrUnicodeProps* entry) { kept_.Append(entry); }

const ZrUniPropTable* ZrUniPropTable::GetProcessTable() { return processTable; }
