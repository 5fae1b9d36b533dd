// Fixtures of the file log tests: a temporary directory with the process
// type manager set to one that lives as long as the process, a numbered
// test entity, a handler that records what a scan hands it, a dispatcher
// that records the "dataDumper" traces, and a reader of one log file.
#ifndef EVENTLOGTEST_H
#define EVENTLOGTEST_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tempdir.h"
#include "zrevent.h"
#include "zrfilelog.h"
#include "zrlogfil.h"
#include "zrloggable.h"
#include "zrtypemgr.h"

inline ZrTypeMgr* EventLogTypeMgr() {
  static ZrTypeMgr manager(5);
  return &manager;
}

const uint32_t kNumberedType = 7;

// Entity 7: one 32-bit number (field type 7).
class NumberedLoggable : public ZrBinaryLoggable {
 public:
  explicit NumberedLoggable(int32_t value = 0) : number(value) {}
  uint32_t EntityType() const override { return kNumberedType; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    static ZrBinaryLoggableDesc fields[] = {Field(7, &number)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], nullptr};
    desc = list;
  }
  int32_t number;
};

// Restores the entities of type 7 and writes their numbers down; the
// answer comes from `answer` (by the number), 0 when none is set.
class RecordingHandler : public ZrLogDestinationScanHandler {
 public:
  int HandleEntity(const zr_log_entity_header_t& header, ZrLogDestination* destination) override {
    types.push_back(header.entityType);
    NumberedLoggable entity;
    const int restored = destination->Restore(&entity);
    if (restored < 0) return restored;
    numbers.push_back(entity.number);
    return answer ? answer(entity.number) : 0;
  }
  std::vector<uint32_t> types;
  std::vector<int32_t> numbers;
  std::function<int(int32_t)> answer;
};

// Every "dataDumper" trace of the given types while it exists.
class DumperTraces {
 public:
  explicit DumperTraces(uint32_t types) : dispatcher_(new ZrEventMessageDispatcher) {
    previous_ = ZrEventMessageDispatcher::SetDispatcher(dispatcher_);
    dispatcher_->RegisterListener(types, 0x10002, new Listener(texts));
  }
  ~DumperTraces() {
    ZrEventMessageDispatcher::SetDispatcher(previous_);
    dispatcher_->CallDestructor(nullptr);
  }
  bool Heard(const std::string& part) const {
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> texts;

 private:
  class Listener : public ZrGenericListener {
   public:
    explicit Listener(std::vector<std::string>& heard) : heard_(heard) {}
    int Notify(const ZrEvent* event) override {
      heard_.push_back(event->GetMessageText());
      return 0;
    }

   private:
    std::vector<std::string>& heard_;
  };
  ZrEventMessageDispatcher* dispatcher_;
  ZrEventMessageDispatcher* previous_;
};

inline bool PathExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

inline bool IsDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// One entity of a file as a reader sees it: its type and, for type 7 its
// number, for type 3 its path, for type 14 its text and code.
struct SeenEntity {
  uint32_t type;
  std::string text;
  int32_t number;
  bool operator==(const SeenEntity& other) const {
    return type == other.type && text == other.text && number == other.number;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SeenEntity& entity) {
  return out << "{" << entity.type << " '" << entity.text << "' " << entity.number << "}";
}

// Restores the entity whose header `destination` has just read.
SeenEntity RestoreSeen(uint32_t type, ZrLogDestination* destination);

// Every entity from the reader's position to the end of the log; `end`
// gets the code that ended the walk.
std::vector<SeenEntity> ReadLog(ZrLogDestination* log, int* end = nullptr);

// Every entity of one log file, read with a file of its own.
std::vector<SeenEntity> ReadLogFile(const std::string& path);

inline SeenEntity Numbered(int32_t number) { return {kNumberedType, "", number}; }
inline SeenEntity FileNameOf(const std::string& path) { return {3, path, 0}; }

class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override { previousTypeMgr_ = DefaultTypeMgr(EventLogTypeMgr()); }
  void TearDown() override {
    if (previousTypeMgr_ != nullptr) DefaultTypeMgr(previousTypeMgr_);
  }

  TempDir dir;

 private:
  ZrTypeMgr* previousTypeMgr_ = nullptr;
};

#endif
