// Fixtures of the full-text tests: a database with a physical name, the
// console capture, engines that record what they read or misbehave on
// purpose, and the streams of a text value and a reference.
#ifndef VDKTEST_H
#define VDKTEST_H

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "engine/zrtxengine.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrconsole.h"
#include "zridxstr.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrvdkidx.h"

class VdkTestBase : public ZrBase {
 public:
  VdkTestBase(const std::string& physical, const char* logical = "people") {
    logicalName_ = logical;
    SetPhysicalName(ZrString(physical.c_str()));
  }
};

inline bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Collects what reaches the console while it lives.
class ConsoleCapture : public _smp_io {
 public:
  ConsoleCapture() : console_(this) { previous_ = Console(&console_); }
  // A console cannot be taken away again: without one before, a quiet
  // one of the process takes this one's place.
  ~ConsoleCapture() override {
    Console(previous_ != nullptr ? previous_ : Quiet());
    console_.SetWriter(nullptr);
  }
  void writeOutput(const ZrString& text) override { this->text += text.StrGet() != nullptr ? text.StrGet() : ""; }
  void writeOutput(const char* chars, int length) override {
    text += length < 0 ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  }
  bool Has(const std::string& line) const { return text.find(line) != std::string::npos; }
  std::string text;

 private:
  class Discard : public _smp_io {
   public:
    void writeOutput(const ZrString&) override {}
    void writeOutput(const char*, int) override {}
  };
  static smp_io* Quiet() {
    static smp_io* quiet = new smp_io(new Discard);  // lives as long as the process
    return quiet;
  }
  smp_io console_;
  smp_io* previous_ = nullptr;
};

// The own engine, with what the gateway handed out recorded per document
// (the pieces in order) and switches for a submit that never reads and
// an older interface version.
class RecordingEngine : public ZrLocalTextEngine {
 public:
  int DefineGateway(ZrTxHandle session, const ZrTxGateway& gateway) override {
    original_ = gateway;
    ZrTxGateway wrapped = gateway;
    wrapped.streamNew = &RecordingEngine::StreamNew;
    wrapped.streamRead = &RecordingEngine::StreamRead;
    wrapped.streamFree = &RecordingEngine::StreamFree;
    Current() = this;
    return ZrLocalTextEngine::DefineGateway(session, wrapped);
  }
  int Submit(ZrTxHandle collection, uint16_t mode, const std::vector<std::string>& keys) override {
    submitted.push_back(keys);
    if (neverReads) return 0;
    return ZrLocalTextEngine::Submit(collection, mode, keys);
  }
  int SessionInfo(ZrTxHandle session, ZrTxSessionInfo& info) override {
    int result = ZrLocalTextEngine::SessionInfo(session, info);
    if (version != 0) info.version = version;
    return result;
  }
  int CreateSession(const ZrTxSessionRecord& record, ZrTxHandle& session) override {
    outLevel = record.outLevel;
    int result = ZrLocalTextEngine::CreateSession(record, session);
    lastSession = session;
    for (const ZrTxMessage& message : messages)
      if (record.message != nullptr) record.message(record.userData, message);
    return result;
  }
  // The squeezed documents of a collection, as the engine counts them.
  int Count(ZrTxHandle collection) {
    std::vector<ZrTxInfoValue> info;
    CollectionInfo(collection, info);
    for (const ZrTxInfoValue& value : info)
      if (value.name == "VdkNumberDocuments") return std::stoi(value.value);
    return -1;
  }
  std::vector<std::string> Keys(ZrTxHandle session, ZrTxHandle collection, const char* text) {
    ZrTxSearchRecord record;
    record.text = text;
    record.collections.push_back(collection);
    ZrTxHandle search = 0;
    std::vector<std::string> keys;
    if (Search(session, record, search) != 0) return keys;
    ZrTxBatchRecord batch;
    batch.search = search;
    batch.count = ZR_TX_MAX_BATCH;
    batch.columns = {"VdkVgwKey"};
    ZrTxBatch rows;
    ReadBatch(session, batch, rows);
    for (uint32_t r = 0; r < rows.numRows; ++r) keys.push_back(rows.At(r, 0));
    FreeSearch(search);
    return keys;
  }

  std::map<std::string, std::vector<std::string>> pieces;  // by document key
  std::vector<std::vector<std::string>> submitted;
  std::vector<ZrTxMessage> messages;  // sent at session creation
  bool neverReads = false;
  uint16_t version = 0;
  uint16_t outLevel = 0;
  ZrTxHandle lastSession = 0;

 private:
  struct Stream {
    void* inner;
    std::string key;
  };
  static RecordingEngine*& Current() {
    static RecordingEngine* engine = nullptr;
    return engine;
  }
  static int StreamNew(void* session, const char* key, void*& stream) {
    void* inner = nullptr;
    int result = Current()->original_.streamNew(session, key, inner);
    stream = result == 0 ? new Stream{inner, key} : nullptr;
    return result;
  }
  static int StreamRead(void* handle, ZrTxPiece& piece) {
    auto* stream = static_cast<Stream*>(handle);
    int result = Current()->original_.streamRead(stream->inner, piece);
    if (result == 0 && !piece.end) Current()->pieces[stream->key].emplace_back(piece.bytes, piece.length);
    return result;
  }
  static int StreamFree(void* handle) {
    auto* stream = static_cast<Stream*>(handle);
    int result = Current()->original_.streamFree(stream->inner);
    delete stream;
    return result;
  }
  ZrTxGateway original_;
};

// A reference in its stored form, as a stream.
inline ZrSimpleIndexDataStream* RefStream(uint32_t low, uint16_t high, uint16_t classNumber) {
  ZrRef ref(ZrObjId(0, low, high), 0, ZrClassId(classNumber, 0));
  unsigned char stored[16];
  const uint32_t length = ZrRef::Store(stored, &ref, 0, 1);
  return new ZrSimpleIndexDataStream(1, stored, length);
}

// A text member's values as a stream.
inline ZrMultipleIndexDataStream* TextStream(const std::vector<std::string>& values) {
  auto* stream = new ZrMultipleIndexDataStream(1);
  for (const std::string& value : values) stream->Append(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
  return stream;
}

#endif
