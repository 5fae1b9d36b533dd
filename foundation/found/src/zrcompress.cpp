// The run-length compressor and expander. The compressor keeps a pending
// segment of input whose last bytes form the current run and writes it as
// literal or run items as the run grows or breaks; items never overrun the
// capacity given. Items cut by the end of the stream are not expanded.
#include "zrcompress.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

const int kRunItemSize = 2;
const int kLiteralHeadSize = 2;
const int kMaxItemBytes = 255;
const int kMaxSegment = 256;
const int kMinRun = 3;
const int kResultNoRoom = 302;

// Writes items into a destination of fixed capacity; once an item does not
// fit, nothing more is written and the writer stays full.
class ItemWriter {
 public:
  ItemWriter(unsigned char* destination, int capacity)
      : destination_(destination), capacity_(capacity) {}

  void Run(int count, unsigned char value) {
    if (!Fits(kRunItemSize)) return;
    destination_[used_++] = static_cast<unsigned char>(count);
    destination_[used_++] = value;
  }

  void Literal(const unsigned char* bytes, int count) {
    if (!Fits(kLiteralHeadSize + count)) return;
    destination_[used_++] = 0;
    destination_[used_++] = static_cast<unsigned char>(count);
    std::memcpy(destination_ + used_, bytes, static_cast<size_t>(count));
    used_ += count;
  }

  bool Full() const { return full_; }
  int Used() const { return used_; }

 private:
  bool Fits(int size) {
    if (full_ || capacity_ - used_ < size) full_ = true;
    if (used_ >= capacity_) full_ = true;
    return !full_;
  }

  unsigned char* destination_;
  int capacity_;
  int used_ = 0;
  bool full_ = false;
};

// The pending segment: `length` bytes from `start`, the last `run` of them
// equal to `value`.
struct Segment {
  int start;
  int length;
  int run;
  unsigned char value;
};

void StartSegment(Segment& segment, const unsigned char* source, int at) {
  segment.start = at;
  segment.length = 1;
  segment.run = 1;
  segment.value = source[at];
}

// Step 1: the byte continues the current run.
void ContinueRun(Segment& segment, const unsigned char* source, int at, ItemWriter& out) {
  ++segment.length;
  ++segment.run;
  if (segment.length > segment.run && (segment.run >= kMinRun || segment.length == kMaxSegment)) {
    int literal = segment.length - segment.run;
    out.Literal(source + segment.start, literal);
    segment.start += literal;
    segment.length = segment.run;
  } else if (segment.length == segment.run && segment.run == kMaxSegment) {
    out.Run(kMaxItemBytes, segment.value);
    StartSegment(segment, source, at);
  }
}

// Step 2: the byte breaks the current run.
void BreakRun(Segment& segment, const unsigned char* source, int at, ItemWriter& out) {
  if (segment.run >= kMinRun) {
    out.Run(segment.run, segment.value);
    StartSegment(segment, source, at);
    return;
  }
  ++segment.length;
  if (segment.length == kMaxSegment) {
    out.Literal(source + segment.start, kMaxItemBytes);
    StartSegment(segment, source, at);
  } else {
    segment.value = source[at];
    segment.run = 1;
  }
}

// Step 3: the pending segment after the last byte.
void FinishSegment(const Segment& segment, const unsigned char* source, ItemWriter& out) {
  if (segment.length > segment.run) {
    out.Literal(source + segment.start, segment.length);
  } else {
    out.Run(segment.length, segment.value);
  }
}

}  // namespace

int DScomp(unsigned char* source, int sourceLength, unsigned char* destination, int* length) {
  if (source == nullptr || destination == nullptr || length == nullptr || sourceLength < 1) {
    return -1;
  }
  ItemWriter out(destination, *length);
  Segment segment;
  StartSegment(segment, source, 0);
  for (int at = 1; at < sourceLength && !out.Full(); ++at) {
    if (source[at] == segment.value) {
      ContinueRun(segment, source, at, out);
    } else {
      BreakRun(segment, source, at, out);
    }
  }
  if (!out.Full()) FinishSegment(segment, source, out);
  if (out.Full() || out.Used() >= *length) return -1;
  *length = out.Used();
  return 0;
}

int DSdecomp(unsigned char* source, int sourceLength, unsigned char* destination, int* length) {
  int capacity = *length;
  int produced = 0;
  int consumed = 0;
  int result = 0;
  while (consumed < sourceLength && produced < capacity) {
    int count = source[consumed];
    bool literal = count == 0;
    int itemSize = kRunItemSize;
    if (literal) {
      if (sourceLength - consumed < kLiteralHeadSize) break;
      count = source[consumed + 1];
      itemSize = kLiteralHeadSize + count;
    }
    if (sourceLength - consumed < itemSize) break;  // item cut by the stream's end
    if (capacity - produced < count) {
      result = kResultNoRoom;
      break;
    }
    if (literal) {
      std::memcpy(destination + produced, source + consumed + kLiteralHeadSize,
                  static_cast<size_t>(count));
    } else {
      std::memset(destination + produced, source[consumed + 1], static_cast<size_t>(count));
    }
    produced += count;
    consumed += itemSize;
  }
  if (sourceLength > 0 && produced == 0) result = kResultNoRoom;
  *length = produced;
  return result;
}

// The sum saturates at INT_MAX: a hostile stream of many long runs never
// wraps to a small or negative length.
int DSlen(unsigned char* source, int sourceLength) {
  int64_t total = 0;
  int consumed = 0;
  while (consumed < sourceLength) {
    int count = source[consumed];
    int itemSize = kRunItemSize;
    if (count == 0) {
      if (sourceLength - consumed < kLiteralHeadSize) break;
      count = source[consumed + 1];
      itemSize = kLiteralHeadSize + count;
    }
    if (sourceLength - consumed < itemSize) break;
    total += count;
    consumed += itemSize;
  }
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}
