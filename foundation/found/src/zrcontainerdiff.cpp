// The differ of two containers. Both inputs are walked in step while their
// elements compare equal; after a difference, and for every element once
// the comparison budget is spent, elements pass through the caller's diff
// list, where an element of one input cancels a pending equal element of the
// other. What is left pending at the end goes to the outputs.
#include "zrcontainer.h"

#include <cstdint>

namespace {

// Which input an element comes from; bit 0 of the parameter's flag word.
enum Side : uint32_t { kSideA = 0, kSideB = 1 };

bool Exhausted(int status) {
  return status == ERR_ZR_ITERATOR_BEFORE_FIRST || status == ERR_ZR_ITERATOR_BEHIND_LAST;
}

// Deletes the list's current entry. The list answers with its new status,
// in which an end status is no error.
int RemoveCurrent(ZrDiffListIteratorInterface* list) {
  ZrVParameter parameter;
  int status = list->DeleteElement(0, &parameter);
  return status < 0 && !Exhausted(status) ? status : 0;
}

// The walk over one input with its status.
struct Input {
  ZrVIterator* iterator;
  ZrVContainer* output;
  Side side;
  int status;
  uint64_t pending;  // elements of this input waiting in the diff list

  bool Done() const { return Exhausted(status); }
  // Advances; a negative status other than the end statuses is an error.
  int Advance() {
    status = iterator->Next();
    return status < 0 && !Done() ? status : 0;
  }
};

class DiffRun {
 public:
  DiffRun(ZrDiffListIteratorInterface* list, Input& a, Input& b) : list_(list), a_(a), b_(b) {}

  // 1 when anything reached an output, else 0; or a negative error.
  int Run(uint64_t budget, bool unlimited);

 private:
  // Sends the current element of `input` to its output.
  int Output(ZrVIterator* source, Input& input);
  // Passes the current element of `input` through the diff list; `other` is
  // the other input.
  int ThroughList(Input& input, Input& other);
  // Empties the list into the outputs.
  int Drain();

  ZrDiffListIteratorInterface* list_;
  Input& a_;
  Input& b_;
  bool inserted_ = false;
};

int DiffRun::Output(ZrVIterator* source, Input& input) {
  inserted_ = true;
  if (input.output == nullptr) return 0;
  ZrVParameter parameter;
  parameter.SetFlagWord(input.side);
  int status = input.output->InsertElement(source, nullptr, 0, &parameter);
  return status < 0 ? status : 0;
}

int DiffRun::ThroughList(Input& input, Input& other) {
  ZrVParameter parameter;
  parameter.SetFlagWord(input.side);
  int status = list_->SearchElement(input.iterator, nullptr, 0, &parameter);
  if (status == 0) {
    int32_t* counter = list_->GetCounter();
    if (counter == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    // A's elements count down, b's up; a counter of the other sign is a
    // pending element of the other input that this one matches.
    int32_t step = input.side == kSideA ? -1 : 1;
    bool matches = input.side == kSideA ? *counter > 0 : *counter < 0;
    *counter += step;
    if (matches) {
      --other.pending;
    } else {
      ++input.pending;
    }
    if (*counter == 0 && (status = RemoveCurrent(list_)) < 0) return status;
  } else if (status == ERR_ZR_CONTAINER_NOT_FOUND || status == ERR_ZR_CONTAINER_NO_ENTRY) {
    if (other.Done()) {
      status = Output(input.iterator, input);
    } else {
      status = list_->InsertElement(input.iterator, nullptr, 0, &parameter);
      if (status >= 0) ++input.pending;
    }
    if (status < 0) return status;
  } else {
    return status;
  }
  return input.Advance();
}

int DiffRun::Drain() {
  int status;
  while ((status = list_->First()) == 0) {
    int32_t* counter = list_->GetCounter();
    if (counter == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    Input& input = *counter < 0 ? a_ : b_;
    for (int64_t n = *counter < 0 ? -static_cast<int64_t>(*counter) : *counter; n > 0; --n) {
      status = Output(list_, input);
      if (status < 0) return status;
    }
    if ((status = RemoveCurrent(list_)) < 0) return status;
  }
  return Exhausted(status) ? 0 : status;
}

int DiffRun::Run(uint64_t budget, bool unlimited) {
  bool afterDifference = false;
  int status = 0;
  while (!a_.Done() || !b_.Done()) {
    // a. One input is through and nothing of it waits in the list: the
    // other's elements have no partner left.
    if (a_.Done() != b_.Done()) {
      Input& rest = a_.Done() ? b_ : a_;
      Input& through = a_.Done() ? a_ : b_;
      if (through.pending == 0) {
        status = Output(rest.iterator, rest);
        if (status < 0) return status;
        status = rest.Advance();
        if (status < 0) return status;
        continue;
      }
    }
    // b. Both stand on an element: compare in step while the budget lasts.
    if (!a_.Done() && !b_.Done() && !afterDifference && (unlimited || budget > 0)) {
      int keyResult = 0;
      int orderResult = 0;
      status = a_.iterator->CompareElement(b_.iterator, nullptr, keyResult, orderResult, nullptr);
      if (status < 0) return status;
      if (orderResult == 0) {
        if ((status = a_.Advance()) < 0 || (status = b_.Advance()) < 0) return status;
        continue;
      }
      if (!unlimited) --budget;
      afterDifference = true;
    }
    // c. One element of each side through the list, a's first; then the
    // walk in step resumes.
    if (!a_.Done() && (status = ThroughList(a_, b_)) < 0) return status;
    if (!b_.Done() && (status = ThroughList(b_, a_)) < 0) return status;
    afterDifference = false;
  }
  status = Drain();
  if (status < 0) return status;
  return inserted_ ? 1 : 0;
}

}  // namespace

int ZrVContainerDiffer::Diff(ZrVIterator* a, ZrVIterator* b, ZrVContainer* onlyInA, ZrVContainer* onlyInB,
                             double ratio) {
  if (a == nullptr || b == nullptr || diffList == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1. The budget of comparisons.
  uint32_t countA = a->GetContainer() != nullptr ? a->GetContainer()->GetCount() : 0;
  uint32_t countB = b->GetContainer() != nullptr ? b->GetContainer()->GetCount() : 0;
  double product = static_cast<double>(countA > countB ? countA : countB) * ratio;
  bool unlimited = product >= 4294967295.0;
  uint64_t budget = 0;
  if (!unlimited && product > 0) budget = product < 1 ? 10 : static_cast<uint64_t>(product);

  // 2. Both inputs to their first entries.
  Input inputA{a, onlyInA, kSideA, a->First(), 0};
  if (inputA.status < 0 && !inputA.Done()) return inputA.status;
  Input inputB{b, onlyInB, kSideB, b->First(), 0};
  if (inputB.status < 0 && !inputB.Done()) return inputB.status;

  // 3. to 5.
  DiffRun run(diffList, inputA, inputB);
  return run.Run(budget, unlimited);
}
