// The compare parameters of the generic B+-tree layer and its node
// iterator: binding with a link on the node, the steps First, Next, Prior
// and Last over the entries, search, insert, update and delete at the
// position, and the entry parts.
#include "zrbptree.h"

#include "idxerrcodes.h"

ZrBPTreeNodeParameter::~ZrBPTreeNodeParameter() = default;
int ZrBPTreeNodeParameter::GetType() const { return 3; }
ZrBPTreeParameter::~ZrBPTreeParameter() = default;
int ZrBPTreeParameter::GetType() const { return 2; }

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(ZrTransactionContext* context) : ZrVIterator(context) {}

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(ZrTransactionContext* context, ZrBPTreeNode* node)
    : ZrVIterator(context) {
  Bind(node);
}

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(const ZrBPTreeNodeIterator& other)
    : ZrVIterator(other), node_(other.node_), position_(other.position_) {
  if (node_ != nullptr) node_->AddRef();
}

ZrBPTreeNodeIterator& ZrBPTreeNodeIterator::operator=(const ZrBPTreeNodeIterator& other) {
  if (this == &other) return *this;
  if (other.node_ != nullptr) other.node_->AddRef();
  if (node_ != nullptr) node_->Release(context_);
  ZrVIterator::operator=(other);
  node_ = other.node_;
  position_ = other.position_;
  return *this;
}

ZrBPTreeNodeIterator::~ZrBPTreeNodeIterator() {
  if (node_ != nullptr) node_->Release(context_);
}

void ZrBPTreeNodeIterator::PositionFromStatus() {
  switch (status_) {
    case ERR_ZR_ITERATOR_BEHIND_LAST:
      position_ = node_ != nullptr ? static_cast<int32_t>(node_->GetEntryCount()) : X_ITER_UNPOSITIONED;
      break;
    case ERR_ZR_ITERATOR_BEFORE_FIRST:
      position_ = -1;
      break;
    default:
      position_ = X_ITER_UNPOSITIONED;
      break;
  }
}

void ZrBPTreeNodeIterator::Bind(ZrBPTreeNode* node) {
  if (node != nullptr) node->AddRef();
  if (node_ != nullptr) node_->Release(context_);
  node_ = node;
  SetContainer(node);
  PositionFromStatus();
}

void ZrBPTreeNodeIterator::Place(int32_t position, int status) {
  position_ = position;
  status_ = status;
}

int ZrBPTreeNodeIterator::GetType() const { return 3; }

ZrVIterator* ZrBPTreeNodeIterator::Clone(ZrVIterator* into) {
  if (into == nullptr) return new ZrBPTreeNodeIterator(*this);
  if (into->GetType() != 3) return nullptr;
  *static_cast<ZrBPTreeNodeIterator*>(into) = *this;
  return into;
}

int ZrBPTreeNodeIterator::First() {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  if (node_->GetEntryCount() > 0)
    Place(0, 0);
  else
    Place(-1, ERR_ZR_ITERATOR_BEFORE_FIRST);
  return status_;
}

int ZrBPTreeNodeIterator::Last() {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  const int32_t count = node_->GetEntryCount();
  if (count > 0)
    Place(count - 1, 0);
  else
    Place(0, ERR_ZR_ITERATOR_BEHIND_LAST);
  return status_;
}

int ZrBPTreeNodeIterator::Next() {
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    First();
    if (node_->GetEntryCount() == 0) Place(0, ERR_ZR_ITERATOR_BEHIND_LAST);
    return status_;
  }
  if (status_ < 0) return status_;
  const int32_t count = node_->GetEntryCount();
  if (position_ + 1 < count)
    Place(position_ + 1, 0);
  else
    Place(count, ERR_ZR_ITERATOR_BEHIND_LAST);
  return status_;
}

int ZrBPTreeNodeIterator::Prior() {
  if (status_ == ERR_ZR_ITERATOR_BEHIND_LAST) {
    Last();
    if (node_->GetEntryCount() == 0) Place(-1, ERR_ZR_ITERATOR_BEFORE_FIRST);
    return status_;
  }
  if (status_ < 0) return status_;
  const int32_t count = node_->GetEntryCount();
  int32_t position = position_ >= count ? count - 1 : position_ - 1;
  Place(position, position < 0 ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0);
  return status_;
}

int ZrBPTreeNodeIterator::SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                                        ZrVParameter* parameter) {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  return node_->SearchElement(source, sourceParameter, flags, parameter, this);
}

int ZrBPTreeNodeIterator::InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                                        ZrVParameter* parameter) {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    if (node_->GetEntryCount() > 0) return status_;
    Last();
  }
  if (status_ != 0 && status_ != ERR_ZR_ITERATOR_BEHIND_LAST) return status_;
  int result = node_->MakeRoom(static_cast<uint16_t>(position_));
  if (result < 0) return result;
  status_ = 0;
  return UpdateElement(source, sourceParameter, flags, parameter);
}

int ZrBPTreeNodeIterator::UpdateElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t,
                                        ZrVParameter* parameter) {
  if (status_ < 0) return status_;
  if (source == nullptr) return ERR_ZR_ITERATOR_UNBOUND;
  if (source->GetStatus() < 0) return source->GetStatus();
  const uint16_t position = static_cast<uint16_t>(position_);
  const bool layer = source->GetType() == 3 && static_cast<const ZrBPTreeNodeIterator*>(source)->node_ != nullptr;
  const ZrBPTreeNodeIterator* from = layer ? static_cast<const ZrBPTreeNodeIterator*>(source) : nullptr;
  int status = 0;
  if (node_->IsInner()) {
    // 1. From a node of this layer only: the key, then the child.
    if (from == nullptr) return ERR_X_FOREIGN_SOURCE;
    const void* key = source->GetKey(status, sourceParameter);
    if (status == ERR_X_NO_KEY) {
      if (position != 0) return ERR_X_NO_KEY;
    } else if (status < 0) {
      return status;
    } else {
      int result = node_->SetKeyAt(context_, position, static_cast<const unsigned char*>(key));
      if (result < 0) return result;
    }
    const int type = parameter != nullptr ? parameter->GetType() : 0;
    if (type == 2 || type == 3) {
      auto* flags = static_cast<ZrBPTreeNodeParameter*>(parameter);
      uint32_t child = 0;
      if (flags->TakesChild()) from->ChildAt(child);
      if (flags->TakesBlockId()) from->node_->GetBlockId(child);
      if (child != 0) return node_->SetChildAt(context_, position, child);
    }
    return 0;
  }
  if (from == nullptr) {
    // 2. A leaf from the caller's source: the key, then the data.
    const void* key = source->GetKey(status, sourceParameter);
    if (status < 0) return status;
    int result = node_->SetKeyAt(context_, position, static_cast<const unsigned char*>(key));
    if (result < 0) return result;
    const void* data = source->GetDat(status, sourceParameter);
    if (status == ERR_ZR_ELEMENT_NO_DATA) return 0;
    if (status < 0) return status;
    return node_->SetDataAt(context_, position, static_cast<const unsigned char*>(data));
  }
  // 3. A leaf from a leaf of this layer: the whole element.
  if (!from->node_->IsLeaf()) return ERR_X_NODE_ROLE;
  const void* element = from->GetEntry(status, sourceParameter);
  if (status < 0) return status;
  return node_->SetElementAt(context_, position, static_cast<const unsigned char*>(element));
}

int ZrBPTreeNodeIterator::DeleteElement(uint16_t flags, ZrVParameter*) {
  if (status_ < 0) return status_;
  int result = node_->RemoveAt(context_, static_cast<uint16_t>(position_));
  if (result < 0) return result;
  if ((flags & 1) != 0) {
    --position_;
    status_ = position_ < 0 ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0;
  } else {
    status_ = position_ >= static_cast<int32_t>(node_->GetEntryCount()) ? ERR_ZR_ITERATOR_BEHIND_LAST : 0;
  }
  return status_;
}

void ZrBPTreeNodeIterator::Destroy() {
  if (node_ != nullptr) node_->Release(context_);
  node_ = nullptr;
  ZrVIterator::Destroy();
  PositionFromStatus();
}

const void* ZrBPTreeNodeIterator::GetEntry(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->EntryAt(static_cast<uint16_t>(position_), status);
}

const void* ZrBPTreeNodeIterator::GetKey(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->KeyAt(static_cast<uint16_t>(position_), status);
}

const void* ZrBPTreeNodeIterator::GetDat(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->DataAt(static_cast<uint16_t>(position_), status);
}

int ZrBPTreeNodeIterator::ChildAt(uint32_t& child) const {
  if (status_ < 0 || node_ == nullptr) return status_;
  return node_->ChildAt(static_cast<uint16_t>(position_), child);
}
