// The walk over every object of a database, class extent by class extent.
#include "zrjobjects.h"

#include <unordered_set>

#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrlookupname.h"
#include "zrmetatype.h"

namespace {
const int kEndOfSet = -2005;
const int kNoIndex = -2020;
}

ZrJObjectWalk::ZrJObjectWalk(ZrBase& base) : base_(base) {
  ZrClassDict* dict = base_.GetDictionary();
  if (dict == nullptr) return;
  // Every sub-dictionary of a master lists the classes of the system under
  // the same number: the first listing of a number is walked, the others
  // would yield its objects again.
  ZrMetaPersClass* desc = nullptr;
  for (int got = dict->Get(&desc, ZrSTART, 0); got >= 0 && desc != nullptr;
       got = dict->Get(&desc, ZrCURRENT, 1)) {
    ZrAllSet* extent = desc->MakeExtent(&base_);
    if (extent != nullptr) {
      const uint16_t number = ZrDatabaseClassOf(&base_, extent->GetDescIdentifier()).number;
      if (listed_.insert(number).second) {
        classes_.push_back(ClassExtent{desc, number, false});
        const uint32_t count = extent->GetNum();
        if (count != 0xFFFFFFFFu) estimate_ += count;
      }
      delete extent;
    }
    desc = nullptr;
  }
  // The extent of ZrObject holds the objects of every class that derives
  // from it, those of the system's classes that the dictionary does not
  // list among its classes (a parameter set) and those of classes that
  // keep no extent of their own too: it is walked last, once, for the
  // objects of ZrObject itself and of the numbers not walked before (its
  // listing among the classes would walk it a second time).
  if (ZrMetaPersClass* root = GetMetaPersClass(&base_, ZrString("ZrObject"))) {
    ZrAllSet* extent = root->MakeExtent(&base_);
    if (extent != nullptr) {
      const uint16_t number = ZrDatabaseClassOf(&base_, extent->GetDescIdentifier()).number;
      for (auto it = classes_.begin(); it != classes_.end(); ++it)
        if (it->number == number) {
          classes_.erase(it);
          break;
        }
      classes_.push_back(ClassExtent{root, number, true});
      delete extent;
    }
  }
}

ZrJObjectWalk::~ZrJObjectWalk() {
  if (holding_ && extent_ != nullptr) extent_->Unget(held_, nullptr, nullptr);
  delete extent_;
}

int ZrJObjectWalk::OpenExtent() {
  delete extent_;
  extent_ = nullptr;
  started_ = false;
  while (current_ < classes_.size()) {
    extent_ = classes_[current_].desc->MakeExtent(&base_);
    if (extent_ != nullptr) return 0;
    ++current_;
  }
  return kEndOfSet;
}

int ZrJObjectWalk::Next(ZrOnDemand& element) {
  if (holding_ && extent_ != nullptr) extent_->Unget(held_, nullptr, nullptr);
  holding_ = false;
  if (extent_ == nullptr && OpenExtent() < 0) return kEndOfSet;
  for (;;) {
    const int got = started_ ? extent_->Get(held_, 1, ZrCURRENT, nullptr, nullptr)
                             : extent_->Get(held_, 0, ZrSTART, nullptr, nullptr);
    started_ = true;
    if (got >= 0) {
      holding_ = true;
      const ClassExtent& walked = classes_[current_];
      const uint16_t number = held_.GetRef().classId.number;
      if (number == walked.number || (walked.unlisted && listed_.count(number) == 0)) {
        element = held_;
        return 0;
      }
      extent_->Unget(held_, nullptr, nullptr);
      holding_ = false;
      continue;
    }
    // The end of this extent (or an extent without an index): the next class.
    if (got != kEndOfSet && got != kNoIndex) return got;
    ++current_;
    if (OpenExtent() < 0) return kEndOfSet;
  }
}

