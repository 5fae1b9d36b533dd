// A filter door over lists the test keeps: the index of x over the
// objects 1 to 10 (object n holds x = n - 1), further indexes the test
// fills, and the extent in object order. It counts the object loads, the
// lock releases and the percent values reported.
#ifndef QFILTERDOOR_H
#define QFILTERDOOR_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zrimage.h"
#include "zrindexmp.h"
#include "zrqbucket.h"
#include "zrqfilter.h"
#include "zrtypemgr.h"

// Serves a query filter from vectors in memory, so a test can count what a seek touches. Position
// places a single cursor, Step moves it, and both copy out the entry reached or answer -2005 when
// there is none. KeyOf writes the keys that CompareKeys orders byte by byte. PlanBucket supplies
// the optimiser with fixed counts and estimates for the same index.
constexpr char kDWord = 6;
constexpr int16_t kIndexX = 1;
const ZrClassId kItem(101, 0);

inline ZrTypeMgr& Types() {
  static ZrTypeMgr types(1);
  return types;
}

inline std::vector<unsigned char> KeyOf(int32_t value) {
  unsigned char image[8] = {};
  // The key format matters because keys are compared as bytes: in a native little-endian image 256
  // would sort below 1. Store's result trims the buffer to the bytes written.
  const uint32_t length = Types().Store(kDWord, image, &value, kZrFormatKey | 0x01, 1);
  return std::vector<unsigned char>(image, image + length);
}

class ListDoor : public ZrFilterSeekDoor {
 public:
  ListDoor() {
    for (int32_t x = 0; x < 10; ++x) {
      ZrFilterEntry entry;
      entry.key = KeyOf(x);
      entry.ref = ZrRef(ZrObjId(0, static_cast<uint32_t>(x + 1), 0), 0, kItem);
      index.push_back(entry);
      values[entry.ref.id.low] = x;
    }
  }
  std::vector<ZrFilterEntry>& List(int16_t which) {
    if (which == kIndexX) return index;
    auto other = indexes.find(which);
    // An unknown index number falls back to the extent, whose entries carry empty keys.
    return other != indexes.end() ? other->second : extent();
  }
  std::vector<ZrFilterEntry>& extent() {
    // Built once from the index at first use, so later changes to the index do not reach it.
    if (extent_.empty())
      for (const ZrFilterEntry& e : index) extent_.push_back(ZrFilterEntry{{}, e.ref});
    return extent_;
  }
  int Position(int16_t which, const unsigned char* key, uint32_t length, int backwards,
               ZrFilterEntry& entry) override {
    std::vector<ZrFilterEntry>& list = List(which);
    if (list.empty()) return -2005;
    if (key == nullptr) {
      at_ = backwards != 0 ? static_cast<long>(list.size()) - 1 : 0;
    } else {
      // Finds the first entry not below the key, whatever the direction: for x < 7 walked
      // backwards it lands on 7, and one Step back gives 6. With a key above the whole list the
      // cursor stays one past the end.
      at_ = 0;
      while (at_ < static_cast<long>(list.size()) &&
             CompareKeys(which, list[at_].key.data(), static_cast<uint32_t>(list[at_].key.size()), key, length) < 0)
        ++at_;
      if (at_ >= static_cast<long>(list.size())) return -2005;
    }
    entry = list[at_];
    return 0;
  }
  int Step(int16_t which, int backwards, ZrFilterEntry& entry) override {
    std::vector<ZrFilterEntry>& list = List(which);
    // The cursor is shared by the lists, so Step must follow a Position on the same index. At
    // either end cursor and entry stay unchanged.
    const long next = at_ + (backwards != 0 ? -1 : 1);
    if (next < 0 || next >= static_cast<long>(list.size())) return -2005;
    at_ = next;
    entry = list[at_];
    return 0;
  }
  int CompareKeys(int16_t, const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                  uint32_t rightLength) override {
    const int compared = std::memcmp(left, right, std::min(leftLength, rightLength));
    if (compared != 0) return compared;
    // When one key is a prefix of the other, the shorter sorts first.
    return leftLength < rightLength ? -1 : (leftLength > rightLength ? 1 : 0);
  }
  int TestObject(ZrQTElem*, ZrQListEntry& entry, int& matched) override {
    ++loads;
    const int32_t x = values[entry.ref.id.low];
    // The tree is ignored: a test must express its condition in objectTest, otherwise every object
    // matches.
    matched = objectTest ? objectTest(x) : 1;
    return 0;
  }
  uint32_t Count(int16_t which, int& error) override {
    error = 0;
    return static_cast<uint32_t>(List(which).size());
  }
  void ReleaseControlTemporary(const char* label) override {
    ++releases;
    lastLabel = label;
  }
  int ActionPending(int16_t percent) override {
    percents.push_back(percent);
    // A negative cancelAt never cancels; with 60, reports of 60 and above do.
    return cancelAt >= 0 && percent >= cancelAt ? 1 : 0;
  }
  std::string IndexName(int16_t) override { return "x"; }
  std::string ClassName(const ZrClassId&) override { return "Item"; }
  // The leading colons reach the global function; without them the method would call itself.
  ZrTypeMgr* Types() override { return &::Types(); }

  std::vector<ZrFilterEntry> index;
  std::map<int16_t, std::vector<ZrFilterEntry>> indexes;  // further indexes, in key order
  std::map<uint32_t, int32_t> values;
  std::function<int(int32_t)> objectTest;
  int loads = 0;
  int releases = 0;
  std::string lastLabel;
  std::vector<int16_t> percents;
  int cancelAt = -1;

 private:
  std::vector<ZrFilterEntry> extent_;
  long at_ = 0;
};

class IndexPath : public ZrIndexMP {
 public:
  IndexPath() : ZrIndexMP(nullptr, nullptr, 0) {}
  ZrIndexMP* Clone(ZrIndexMP*) override { return nullptr; }
};

// The optimiser's bucket: member x has an index (logical number 1).
class PlanBucket : public ZrQueryBucket {
 public:
  uint32_t CountObjects(int& error) override {
    error = 0;
    return 10;
  }
  unsigned short HasIndexes(ZrMetaPersClass*) override { return 1; }
  int FindIndexForMember(ZrMetaPersClass*, ZrIndexMP*& found, ZrMember* member, const ZrString&) override {
    // Members are compared by address, so indexed must point to the class's own member object.
    found = member == indexed ? &path : nullptr;
    return found != nullptr ? 0 : -2005;
  }
  uint32_t GetIndexCount(ZrIndexMP*, int& error) override {
    error = 0;
    return 10;
  }
  int SearchIndex(ZrIndexMP*, char, unsigned short&, const void*, uint16_t, float& estimate) override {
    // The estimate ignores the bounds, so even a range outside the stored keys counts as 4
    // objects.
    estimate = 4.0f;
    return 0;
  }
  ZrMember* indexed = nullptr;
  IndexPath path;
  PlanBucket() { path.SetLogicalIndexNumber(kIndexX); }
};

#endif
