// The mark stack and the mark bitmap of the collector. Only one stack frame
// and at most one table of pages are in memory; a full frame and a page
// displaced from its slot go to the swap space.
#include "zrjmark.h"

ZrJSwap::~ZrJSwap() = default;
ZrJMarkOwner::~ZrJMarkOwner() = default;

ZrJStackOfRef::~ZrJStackOfRef() { delete current_; }

int32_t ZrJStackOfRef::IsEmpty() {
  if (top_ < 0) owner_.InvariantFailed("src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nTopOfStack >= 0\n", 47);
  return top_;
}

bool ZrJStackOfRef::Push(const ZrRef& reference) {
  if (current_ == nullptr) current_ = new ZrJStackFrame(owner_.frameSize);
  // top_ counts the entries of the whole stack and offset_ those in the saved frames, so their
  // difference is the index in the current frame. With a frame size of 1024, the push at top_ 1024
  // saves frame 0, turns the same object into frame 1 with offset_ 1024 and writes to index 0.
  if (top_ - offset_ >= current_->GetFrameSize()) {
    ZrJSwap* swap = owner_.GetSwap(true);
    if (swap == nullptr || swap->GetStatus() < 0) return false;
    swap->SaveFrame(*current_);
    if (swap->GetStatus() < 0) return false;  // the frame stays unused
    current_->SetFrameNo(current_->GetFrameNo() + 1);
    offset_ += current_->GetFrameSize();
  }
  if (offset_ > top_) {
    owner_.InvariantFailed("src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nOffset <= this->m_nTopOfStack\n", 61);
    return false;
  }
  if (top_ - offset_ >= current_->GetFrameSize()) {
    owner_.InvariantFailed(
        "src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nTopOfStack - this->m_nOffset < this->m_Current->GetFrameSize "
        "()\n",
        63);
    return false;
  }
  current_->GetRefs()[top_ - offset_] = reference;
  ++top_;
  if (top_ > maxDepth_) maxDepth_ = top_;
  return true;
}

bool ZrJStackOfRef::Pop(ZrRef& reference) {
  if (top_ <= 0 || current_ == nullptr) {
    owner_.InvariantFailed("src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nTopOfStack > 0\n", 74);
    return false;
  }
  // The current frame is used up, so the one before it is loaded over it; the popped entries need
  // no saving. At top_ 1024 and offset_ 1024, frame 0 comes back, offset_ becomes 0 and the entry
  // is read from index 1023.
  if (offset_ >= top_) {
    ZrJSwap* swap = owner_.GetSwap(false);
    if (swap != nullptr) {
      if (current_->GetFrameNo() - 1 < 0) {
        owner_.InvariantFailed("src\\ZrJStackOfRef(%d): ASSERT failed: this->m_Current->GetFrameNo () >= 0\n", 105);
        return false;
      }
      current_->SetFrameNo(current_->GetFrameNo() - 1);
      swap->LoadFrame(*current_);
      if (swap->GetStatus() < 0) return false;  // its contents are not used
      offset_ -= current_->GetFrameSize();
    }
  }
  --top_;
  if (offset_ > top_) {
    owner_.InvariantFailed("src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nOffset <= this->m_nTopOfStack\n", 79);
    return false;
  }
  if (top_ - offset_ >= current_->GetFrameSize()) {
    owner_.InvariantFailed(
        "src\\ZrJStackOfRef(%d): ASSERT failed: this->m_nTopOfStack - this->m_nOffset < this->m_Current->GetFrameSize "
        "()\n",
        81);
    return false;
  }
  reference = current_->GetRefs()[top_ - offset_];
  return true;
}

ZrJMarkBitmap::~ZrJMarkBitmap() {
  for (ZrJPage* page : table_) delete page;
}

uint64_t ZrJMarkBitmap::PageNumber(const ZrObjId& id) const {
  const int lowBits = 32 - (owner_.pageShift + 5);  // 17: pages within one high word
  // With a pageShift of 10 a page covers 1024 words of 32 bits, or 32768 object numbers. An id
  // with high 1 and low 40005 gives (1 << 17) | 1 = 131073. pageWords must not be below 1 <<
  // pageShift, or two objects would share a bit.
  return (static_cast<uint64_t>(id.high) << lowBits) | (id.low >> (owner_.pageShift + 5));
}

void ZrJMarkBitmap::Insert(ZrJPage* page) {
  if (table_.empty()) {
    tableSize_ = owner_.pageSlots;
    table_.assign(static_cast<size_t>(tableSize_), nullptr);
  }
  ZrJPage*& slot = table_[page->GetPageNo() % static_cast<uint64_t>(tableSize_)];
  if (slot == page) return;
  if (slot != nullptr) {
    // Pages 1 and 257 share slot 1 of 256, so one displaces the other. Only a changed page is
    // saved: an unchanged one holds no mark that the swap space lacks. Pointers to the displaced
    // page are dead after this.
    if (slot->IsChanged()) {
      ZrJSwap* swap = owner_.GetSwap(true);
      if (swap != nullptr) swap->SavePage(*slot);
      if (absent_ >= 0 && static_cast<uint64_t>(absent_) == slot->GetPageNo()) absent_ = -1;
    }
    delete slot;
  }
  slot = page;
}

ZrJPage* ZrJMarkBitmap::Create(uint64_t number) {
  auto* page = new ZrJPage(number, owner_.pageWords);
  Insert(page);
  if (number < lowest_) lowest_ = number;
  if (number > highest_) highest_ = number;
  return page;
}

ZrJPage* ZrJMarkBitmap::Lookup(uint64_t number) {
  if (table_.empty() || number < lowest_ || number > highest_) return nullptr;
  if (absent_ >= 0 && static_cast<uint64_t>(absent_) == number) return nullptr;
  ZrJPage* slot = table_[number % static_cast<uint64_t>(tableSize_)];
  // A filled slot is not emptied again, so an empty one proves that no page of this slot was made
  // and the swap space need not be asked.
  if (slot == nullptr) return nullptr;
  if (slot->GetPageNo() == number) return slot;
  // The page was moved out: load it back.
  ZrJSwap* swap = owner_.GetSwap(true);
  if (swap == nullptr) return nullptr;
  ZrJPage* page = swap->LoadPage(number);
  if (swap->GetStatus() < 0) {
    if (status_ >= 0) status_ = swap->GetStatus();
    delete page;
    return nullptr;
  }
  // Nothing is stored under the number: an empty page takes the slot, and it is dropped unsaved if
  // no mark is set in it.
  if (page == nullptr) page = new ZrJPage(number, owner_.pageWords);
  if (absent_ >= 0 && static_cast<uint64_t>(absent_) == number) absent_ = -1;
  Insert(page);
  return page;
}

unsigned short ZrJMarkBitmap::IsMarked(const ZrRef& reference) {
  ZrJPage* page = Lookup(PageNumber(reference.id));
  if (page == nullptr) return 0;
  const uint32_t n = reference.id.low;
  // A low word of 40005 gives word 1250 % 1024 = 226 and bit 5.
  const uint32_t word = (n / 32) % static_cast<uint32_t>(page->GetWordCount());
  return (page->GetWords()[word] & (1u << (n % 32))) != 0 ? 1 : 0;
}

void ZrJMarkBitmap::Mark(const ZrRef& reference) {
  const uint64_t number = PageNumber(reference.id);
  ZrJPage* page = Lookup(number);
  if (page == nullptr) {
    // After a failed load the page may exist in the swap space, and an empty one made here could
    // be saved over it.
    if (status_ < 0) return;
    page = Create(number);
  }
  const uint32_t n = reference.id.low;
  uint32_t& word = page->GetWords()[(n / 32) % static_cast<uint32_t>(page->GetWordCount())];
  const uint32_t bit = 1u << (n % 32);
  if ((word & bit) == 0) ++marked_;
  word |= bit;
  // Without this flag Insert would delete the page without saving its marks.
  page->SetChanged(true);
}
