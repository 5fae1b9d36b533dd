// Objects and sets for the result handle and query creator tests: an
// object that counts its links, and an object set and a class extent that
// count their deletions, hand out their elements by position with a link
// for the caller (as the kernel's sets do) and record the queries run on
// them.
#ifndef HANDLETESTSETS_H
#define HANDLETESTSETS_H

#include <vector>

#include "zrallset.h"
#include "zrbasiccont.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrondset.h"

// Forget only counts and never deletes, so tests can use local objects and read both counters
// after the handles are gone. The counters are independent: Forget does not lower remembers.
class CountingObject : public ZrObject {
 public:
  int Remember() override { return ++remembers; }
  int Forget(const ZrLockSpec*, const ZrWatchSpec*) override {
    ++forgets;
    return 0;
  }
  int remembers = 0;
  int forgets = 0;
};

class CountingSet : public ZrObjectSet {
 public:
  explicit CountingSet(int* deaths) : ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, nullptr, 0, nullptr), deaths(deaths) {}
  ~CountingSet() override { ++*deaths; }
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= elements.size()) return -2005;
    *out = elements[offset];
    (*out)->Remember();
    return 0;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(elements.size()); }
  int Query(ZrBasicQuery* query, ZrObjectSet*, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    queries.push_back(query);
    return 0;
  }
  int* deaths;
  std::vector<ZrObject*> elements;
  std::vector<ZrBasicQuery*> queries;
};

// An on-demand set that counts its deletions, hands out loaded objects by
// position and records the queries run on it.
class CountingOnDemandSet : public ZrOnDemandSet {
 public:
  explicit CountingOnDemandSet(int* deaths) : ZrOnDemandSet(ZrSET_L, nullptr, 0), deaths(deaths) {}
  ~CountingOnDemandSet() override { ++*deaths; }
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= elements.size()) return -2005;
    *out = elements[offset];
    (*out)->Remember();
    return 0;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(elements.size()); }
  std::vector<ZrObject*> elements;
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    queries.push_back(query);
    into.push_back(result);
    return 0;
  }
  int* deaths;
  std::vector<ZrBasicQuery*> queries;
  std::vector<ZrObjectSet*> into;
};

class CountingAllSet : public ZrAllSet {
 public:
  explicit CountingAllSet(int* deaths) : deaths(deaths) {}
  ~CountingAllSet() override { ++*deaths; }
  uint32_t GetNum() override { return static_cast<uint32_t>(elements.size()); }
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    if (offset < 0 || static_cast<size_t>(offset) >= elements.size()) return -2005;
    *out = elements[offset];
    (*out)->Remember();
    return 0;
  }
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    queries.push_back(query);
    into.push_back(result);
    return answer;
  }
  int Query(ZrBasicQuery* query, ZrBasicContainer*, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    queries.push_back(query);
    return answer;
  }
  int* deaths;
  int answer = 0;
  std::vector<ZrObject*> elements;
  std::vector<ZrBasicQuery*> queries;
  std::vector<ZrObjectSet*> into;
};

class CountingContainer : public ZrBasicContainer {
 public:
  // Only deletions are counted here; the kind is passed straight on to the base class.
  explicit CountingContainer(int* deaths, int32_t kind = 0) : ZrBasicContainer(kind), deaths(deaths) {}
  ~CountingContainer() override { ++*deaths; }
  int* deaths;
};

#endif
