// The text-search engine behind the full-text index service: one small C++
// interface with the operations the service drives (sessions, the text
// gateway, collections, submissions, squeeze and purge, searches and hit
// batches, removal), and the engine of our own that stands behind it. Every
// call answers a status: 0 success, positive notes, negative errors (the
// service maps them). Records are plain structs; nothing here is stored or
// sent as a struct.
//
// The own engine keeps a collection as a directory of two files (the
// squeezed documents and the submissions not yet squeezed, see
// zrtxfile.h), each written through a temporary file that is synced and
// renamed, so that a crash leaves the last written state. A document is its
// key and the set of its words (letters and digits, ASCII letters folded to
// lower case). Submissions become visible to counting and searching at the
// next squeeze.
#ifndef ZRTXENGINE_H
#define ZRTXENGINE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The interface version the engine reports and the service expects.
const uint16_t ZR_TX_VERSION = 624;
const uint16_t ZR_TX_PATCH = 0;

// Statuses of the engine.
const int ZR_TX_OK = 0;
const int ZR_TX_NOT_AVAILABLE = 10;  // a collection that cannot be made
const int ZR_TX_ERR_INTERNAL = -2;
const int ZR_TX_ERR_USAGE = -10;     // a bad handle or argument
const int ZR_TX_ERR_MEMORY = -22;
const int ZR_TX_ERR_BAD_KEY = -25;
const int ZR_TX_ERR_NO_FILE = -26;
const int ZR_TX_ERR_GATEWAY = -29;
const int ZR_TX_ERR_PERMISSION = -32;
const int ZR_TX_ERR_LOCKED = -33;    // the collection's lock file cannot be had
const int ZR_TX_ERR_SICK = -34;      // a collection file that cannot be read
const int ZR_TX_ERR_QUERY = -40;     // a query text without words

// Submit modes, purge and squeeze options.
const uint16_t ZR_TX_SUBMIT_INSERT = 2;  // insert, or replace by key
const uint16_t ZR_TX_SUBMIT_DELETE = 3;
const uint16_t ZR_TX_PURGE_ALL = 1;
const uint16_t ZR_TX_SQUEEZE = 2;

// The most hits one batch reads, the longest word kept.
const uint16_t ZR_TX_MAX_BATCH = 500;
const uint32_t ZR_TX_MAX_WORD = 255;

// Message levels (bits).
const uint16_t ZR_TX_LEVEL_FATAL = 1;
const uint16_t ZR_TX_LEVEL_ERROR = 2;
const uint16_t ZR_TX_LEVEL_WARN = 4;
const uint16_t ZR_TX_LEVEL_STATUS = 8;

using ZrTxHandle = uint32_t;  // 0: none

struct ZrTxMessage {
  uint16_t level;
  const char* text;
  int32_t number;
};
using ZrTxMessageCallback = void (*)(void* userData, const ZrTxMessage& message);

// What a session is made with; texts may be null.
struct ZrTxSessionRecord {
  const char* home = nullptr;
  const char* topicSet = nullptr;
  uint16_t maxFiles = 0;
  int32_t maxMemory = 0;
  const char* dateInputFormat = nullptr;
  const char* dateOutputFormat = nullptr;
  ZrTxMessageCallback message = nullptr;
  void* userData = nullptr;
  uint16_t outLevel = 0;
  uint16_t logLevel = 0;
  const char* logFile = nullptr;
  const char* startupKB = nullptr;
  const char* charMapDriver = nullptr;
  const char* internalLocale = nullptr;
  uint16_t threadFlags = 0;
};

struct ZrTxSessionInfo {
  uint16_t version = 0;
  uint16_t patch = 0;
  std::string home;
  std::string topicSet;
};

// One piece of a document's content; `end` marks the end of the stream.
struct ZrTxPiece {
  const char* bytes = nullptr;
  uint32_t length = 0;
  bool end = false;
};

// The text gateway: the engine reads each document's content through it
// during a submission, one stream per document, in key order. Callbacks
// answer 0 on success.
struct ZrTxGateway {
  void* userData = nullptr;
  const char* name = nullptr;
  int (*sessionNew)(void* userData, ZrTxHandle session, const char* name, void*& gatewaySession) = nullptr;
  int (*sessionFree)(void* gatewaySession) = nullptr;
  int (*streamNew)(void* gatewaySession, const char* key, void*& stream) = nullptr;
  int (*streamFree)(void* stream) = nullptr;
  int (*streamRead)(void* stream, ZrTxPiece& piece) = nullptr;
};

struct ZrTxOpenRecord {
  const char* path = nullptr;
  const char* style = nullptr;
  const char* mode = nullptr;
  bool create = false;
  uint16_t flags = 0;
};

struct ZrTxInfoValue {
  std::string name;
  std::string value;
};

struct ZrTxSearchRecord {
  const char* text = nullptr;
  int32_t threshold = 0;  // lower scores are dropped
  std::vector<ZrTxHandle> collections;
};

struct ZrTxSearchInfo {
  uint32_t hits = 0;
  uint32_t processed = 0;  // documents looked at
};

struct ZrTxBatchRecord {
  ZrTxHandle search = 0;
  uint32_t first = 0;  // 0: the first hit
  uint16_t count = 0;  // at most ZR_TX_MAX_BATCH
  std::vector<std::string> columns;
};

// Rows of the requested columns as texts, row by row.
struct ZrTxBatch {
  uint16_t numColumns = 0;
  uint32_t numRows = 0;
  std::vector<std::string> cells;
  const std::string& At(uint32_t row, uint16_t column) const { return cells[row * numColumns + column]; }
};

class ZrTextEngine {
 public:
  virtual ~ZrTextEngine();
  virtual int CreateSession(const ZrTxSessionRecord& record, ZrTxHandle& session) = 0;
  virtual int FreeSession(ZrTxHandle session) = 0;
  virtual int SessionInfo(ZrTxHandle session, ZrTxSessionInfo& info) = 0;
  virtual int DefineGateway(ZrTxHandle session, const ZrTxGateway& gateway) = 0;
  // Opens a collection, or creates one (ZR_TX_NOT_AVAILABLE when it cannot
  // be made); a missing collection does not open.
  virtual int OpenCollection(ZrTxHandle session, const ZrTxOpenRecord& record, ZrTxHandle& collection) = 0;
  virtual int CloseCollection(ZrTxHandle collection) = 0;
  // Named values, among them "VdkNumberDocuments".
  virtual int CollectionInfo(ZrTxHandle collection, std::vector<ZrTxInfoValue>& info) = 0;
  virtual int Submit(ZrTxHandle collection, uint16_t mode, const std::vector<std::string>& keys) = 0;
  virtual int Purge(ZrTxHandle session, ZrTxHandle collection, uint16_t option) = 0;
  virtual int Squeeze(ZrTxHandle session, ZrTxHandle collection, uint16_t option) = 0;
  // "?*" finds every document; otherwise words matched without case, the
  // score (0 to 100) the share of the query's words a document holds.
  virtual int Search(ZrTxHandle session, const ZrTxSearchRecord& record, ZrTxHandle& search) = 0;
  virtual int FreeSearch(ZrTxHandle search) = 0;
  virtual int SearchInfo(ZrTxHandle search, ZrTxSearchInfo& info) = 0;
  // Columns "SCORE" and "VdkVgwKey"; another column reads empty.
  virtual int ReadBatch(ZrTxHandle session, const ZrTxBatchRecord& record, ZrTxBatch& batch) = 0;
  // The key of document `number` (1: the first in key order).
  virtual int DocumentKey(ZrTxHandle collection, uint32_t number, std::string& key) = 0;
  virtual int BeginRemoval(ZrTxHandle session, const char* path, ZrTxHandle& removal) = 0;
  // Removes the collection's files and its directory.
  virtual int EndRemoval(ZrTxHandle removal) = 0;
};

// The words of a text as documents and queries take them.
void ZrTxWords(const char* text, size_t length, std::set<std::string>& words);

// The engine of our own.
class ZrLocalTextEngine : public ZrTextEngine {
 public:
  ZrLocalTextEngine();
  ~ZrLocalTextEngine() override;
  int CreateSession(const ZrTxSessionRecord& record, ZrTxHandle& session) override;
  int FreeSession(ZrTxHandle session) override;
  int SessionInfo(ZrTxHandle session, ZrTxSessionInfo& info) override;
  int DefineGateway(ZrTxHandle session, const ZrTxGateway& gateway) override;
  int OpenCollection(ZrTxHandle session, const ZrTxOpenRecord& record, ZrTxHandle& collection) override;
  int CloseCollection(ZrTxHandle collection) override;
  int CollectionInfo(ZrTxHandle collection, std::vector<ZrTxInfoValue>& info) override;
  int Submit(ZrTxHandle collection, uint16_t mode, const std::vector<std::string>& keys) override;
  int Purge(ZrTxHandle session, ZrTxHandle collection, uint16_t option) override;
  int Squeeze(ZrTxHandle session, ZrTxHandle collection, uint16_t option) override;
  int Search(ZrTxHandle session, const ZrTxSearchRecord& record, ZrTxHandle& search) override;
  int FreeSearch(ZrTxHandle search) override;
  int SearchInfo(ZrTxHandle search, ZrTxSearchInfo& info) override;
  int ReadBatch(ZrTxHandle session, const ZrTxBatchRecord& record, ZrTxBatch& batch) override;
  int DocumentKey(ZrTxHandle collection, uint32_t number, std::string& key) override;
  int BeginRemoval(ZrTxHandle session, const char* path, ZrTxHandle& removal) override;
  int EndRemoval(ZrTxHandle removal) override;

  // Open handles of each kind (tests).
  size_t OpenSessions() const;
  size_t OpenCollections() const;
  size_t OpenSearches() const;

 private:
  struct Session;
  struct Collection;
  struct Hits;
  Session* FindSession(ZrTxHandle handle);
  Collection* FindCollection(ZrTxHandle handle);
  ZrTxHandle Issue();
  void Tell(const Session* session, uint16_t level, const std::string& text, int32_t number);
  int ReadDocument(Session& session, const std::string& key, std::set<std::string>& words);

  mutable std::recursive_mutex lock_;
  ZrTxHandle next_ = 1;
  std::map<ZrTxHandle, std::unique_ptr<Session>> sessions_;
  std::map<ZrTxHandle, std::unique_ptr<Collection>> collections_;
  std::map<ZrTxHandle, std::unique_ptr<Hits>> searches_;
  std::map<ZrTxHandle, std::string> removals_;
};

// The process's own engine (made on first use).
ZrTextEngine* ZrDefaultTextEngine();

#endif
