// Default states of the query value records and the forwarding iterator.
#include "zrqvalues.h"

#include <cstdlib>

ZrQSortValue::~ZrQSortValue() {
  std::free(value);
  value = nullptr;
  length = 0;
  flags = 0;
}

ZrQListEntry::ZrQListEntry(ZrQSortValue* values, const ZrRef& reference)
    : sortValues(values), flags(kInitialFlags) {
  ref.id = reference.id;
  ref.database = reference.database;
  ref.classId = reference.classId;
}

ZrQListEntry::~ZrQListEntry() {
  sortValues = nullptr;
  flags = kInitialFlags;
}

ZrQIteratorWrapper::~ZrQIteratorWrapper() { delete wrapped_; }

int ZrQIteratorWrapper::First() { return wrapped_->First(); }
int ZrQIteratorWrapper::Next() { return wrapped_->Next(); }
int ZrQIteratorWrapper::Previous() { return wrapped_->Previous(); }
int ZrQIteratorWrapper::Last() { return wrapped_->Last(); }
int ZrQIteratorWrapper::Get(ZrQListEntry*& entry) { return wrapped_->Get(entry); }
int ZrQIteratorWrapper::Delete() { return wrapped_->Delete(); }
