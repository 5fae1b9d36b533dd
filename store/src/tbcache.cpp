// The read cache of a logical block file. Pages are numbered from block 1 in
// runs of PageBlocks() blocks; only a page wholly inside the file is held, so
// growth at the end never touches one. The cache is written through: a write
// reaches the file first and the cached pages after it, so any read may also
// go straight to the file and find the same bytes.
#include "tbcache.h"

#include <cstring>
#include <new>

namespace tb {

namespace {

const size_t kPageBytes = 4096;
// Fewer pages than this make no cache worth its lookups.
const size_t kLeastFrames = 16;

}  // namespace

BlockCache::BlockCache(uint32_t blockSize, uint64_t budget)
    : blockSize_(blockSize),
      pageBlocks_(blockSize >= kPageBytes ? 1 : static_cast<uint32_t>(kPageBytes / blockSize)),
      pageBytes_(static_cast<size_t>(pageBlocks_) * blockSize),
      maxFrames_(budget / pageBytes_ > kLeastFrames ? static_cast<size_t>(budget / pageBytes_) : kLeastFrames) {}

void BlockCache::Release(Frame& frame) {
  if (frame.held) index_.erase(frame.page);
  frame.held = false;
  frame.referenced = false;
}

BlockCache::Frame* BlockCache::TakeFrame() {
  if (frames_.size() < maxFrames_) {
    unsigned char* bytes = new (std::nothrow) unsigned char[pageBytes_];
    if (bytes != nullptr) {
      frames_.push_back(Frame{0, false, false, std::unique_ptr<unsigned char[]>(bytes)});
      return &frames_.back();
    }
    if (frames_.empty()) return nullptr;
  }
  for (;;) {
    if (hand_ >= frames_.size()) hand_ = 0;
    Frame& frame = frames_[hand_++];
    if (frame.held && frame.referenced) {
      frame.referenced = false;
      continue;
    }
    Release(frame);
    return &frame;
  }
}

int BlockCache::Read(tbh_t* tbh, uint32_t first, uint32_t count, unsigned char* buffer, uint32_t total,
                     Transfer read) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  uint64_t block = first;
  while (block < end) {
    const uint64_t page = PageOf(static_cast<uint32_t>(block));
    const uint64_t pageFirst = FirstBlockOf(page);
    const uint64_t pageEnd = pageFirst + pageBlocks_;
    // The file's last, partial page is read as it stands.
    if (pageEnd - 1 > total) return read(tbh, static_cast<uint32_t>(block), static_cast<uint32_t>(end - block), buffer);
    const uint64_t take = (pageEnd < end ? pageEnd : end) - block;
    const unsigned char* bytes = nullptr;
    auto found = index_.find(static_cast<uint32_t>(page));
    if (found != index_.end()) {
      Frame& frame = frames_[found->second];
      frame.referenced = true;
      bytes = frame.bytes.get();
    } else {
      Frame* frame = TakeFrame();
      if (frame == nullptr)
        return read(tbh, static_cast<uint32_t>(block), static_cast<uint32_t>(end - block), buffer);
      int result = read(tbh, static_cast<uint32_t>(pageFirst), pageBlocks_, frame->bytes.get());
      if (result != 0) return result;  // the frame stays free
      frame->page = static_cast<uint32_t>(page);
      frame->held = true;
      frame->referenced = true;
      index_[static_cast<uint32_t>(page)] = static_cast<uint32_t>(frame - frames_.data());
      bytes = frame->bytes.get();
    }
    std::memcpy(buffer, bytes + (block - pageFirst) * blockSize_, static_cast<size_t>(take) * blockSize_);
    buffer += static_cast<size_t>(take) * blockSize_;
    block += take;
  }
  return 0;
}

void BlockCache::Update(uint32_t first, uint32_t count, const unsigned char* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (index_.empty()) return;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint64_t block = first; block < end;) {
    const uint64_t page = PageOf(static_cast<uint32_t>(block));
    const uint64_t pageFirst = FirstBlockOf(page);
    const uint64_t pageEnd = pageFirst + pageBlocks_;
    const uint64_t take = (pageEnd < end ? pageEnd : end) - block;
    auto found = index_.find(static_cast<uint32_t>(page));
    if (found != index_.end())
      std::memcpy(frames_[found->second].bytes.get() + (block - pageFirst) * blockSize_,
                  buffer + (block - first) * blockSize_, static_cast<size_t>(take) * blockSize_);
    block += take;
  }
}

void BlockCache::Drop(uint32_t first, uint32_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  for (uint64_t page = PageOf(first); FirstBlockOf(page) < end; ++page) {
    auto found = index_.find(static_cast<uint32_t>(page));
    if (found != index_.end()) Release(frames_[found->second]);
  }
}

void BlockCache::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  index_.clear();
  for (Frame& frame : frames_) frame.held = frame.referenced = false;
}

size_t BlockCache::Pages() {
  std::lock_guard<std::mutex> hold(mutex_);
  return index_.size();
}

}  // namespace tb
