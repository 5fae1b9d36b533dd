// The full-text index service: the object the kernel drives for the
// full-text indexes of one database (module `textsearch`, entries
// GetService/UngetService). Each index is a collection of the text-search
// engine under `<database directory>/verity/<base>.<ext>/<index name>`.
// Stored or deleted objects become documents keyed "%lu-%lu,%lu" (object
// id high and low word, class number) whose content the engine reads
// through the service's text gateway during the submission; submissions
// run on one worker thread of the service's work queue, and inside a
// transaction they wait in per-index batches for the commit. Queries run a
// search on the collection and turn the hits back into references.
#ifndef ZRVDKIDX_H
#define ZRVDKIDX_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zridxserv.h"

class ZrIndexDataStream;
class ZrRef;
class ZrTextEngine;
class ZrWorkQueue;
class ZrVerityIndexService;
struct ZrTxMessage;
struct ZrTxInfoValue;

// Codes of the full-text service beside those of the index services.
#define ERR_ZR_VDK_INCOMPLETE (-5119)
#define ERR_ZR_VDK_INTERNAL (-5150)
#define ERR_ZR_VDK_NOT_AVAILABLE (-5162)
#define ERR_ZR_VDK_VERSION (-5177)

// The interface version the service was built for.
const uint16_t ZR_VDK_VERSION = 624;

// A kit result as the kernel sees it (0 stays 0; unlisted codes pass).
int ZrVdkMapResult(int result);
// The message levels of a level text ("Error", "Warn", "Basic" ...).
uint16_t ZrVdkLevel(const char* text);
// The document key of a reference ("%lu-%lu,%lu"); at most 29 characters.
std::string ZrVdkDocumentKey(const ZrRef& ref);
// A document key read back into a reference (object id high word, low
// word, class number; base, database and class version 0). False for any
// text that is not three decimal numbers in that form, each within its
// field (16, 32 and 16 bits): such a hit is dropped, never cut.
bool ZrVdkParseKey(const char* key, ZrRef& ref);
// A query text that begins with "<THRESHOLD n>": the threshold n, limited
// to 0 ... 100, and the text after the first ">"; any other text stays.
void ZrVdkTakeThreshold(std::string& text, int32_t& threshold);
// The text of a data stream: every value up to its first zero byte, joined.
bool ZrVdkStreamText(const ZrIndexDataStream* stream, std::string& text);

// A pair waiting for its submission: owned copies of the text and the
// reference stream.
struct ZrVdkPending {
  ZrIndexDataStream* text = nullptr;
  ZrIndexDataStream* ref = nullptr;
};
using ZrVdkPendingList = std::vector<ZrVdkPending>;
void ZrVdkFreePending(ZrVdkPendingList& list);

// The submissions of one open index within a transaction.
struct ZrVdkBatch {
  ZrTransactionResource* key = nullptr;  // only the null resource occurs
  ZrVdkPendingList deletes;
  ZrVdkPendingList inserts;
};

// One open collection.
class ZrVerityIndexSpec : public ZrIndexSpec {
 public:
  ZrVerityIndexSpec(ZrVerityIndexService* service, const std::string& path);
  // Frees the batches and leaves the service's list of open handles.
  ~ZrVerityIndexSpec() override;
  unsigned short IsValid() override { return 1; }
  // The batch of the key, or null.
  ZrVdkBatch* FindBatch(ZrTransactionResource* key);
  // Removes and frees the batch of the key.
  void DropBatch(ZrTransactionResource* key);

  uint32_t collection = 0;  // the engine's handle
  std::string path;
  std::vector<ZrVdkBatch*> batches;  // owned
};

// What the gateway callbacks work on (the service's part of it).
struct ZrVdkGatewayState {
  ZrVerityIndexService* service = nullptr;
  uint32_t session = 0;
  bool defined = false;
  ZrVdkPendingList* current = nullptr;  // the pairs of the running submission
  size_t next = 0;
  uint32_t reads = 0;
};

class ZrVerityIndexService : public ZrStreamIndexService {
 public:
  // Over the process's own text-search engine, or over the given one
  // (not owned).
  ZrVerityIndexService();
  explicit ZrVerityIndexService(ZrTextEngine* engine);
  ~ZrVerityIndexService() override;

  int OpenSession(ZrIndexSessionContext* context) override;
  int CloseSession(ZrIndexSessionContext* context) override;
  int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int DeleteIndex(const ZrString& name, unsigned short forUpdate) override;
  int DeleteIndex(ZrIndexSpec*& spec) override;
  int OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int CloseIndex(ZrIndexSpec*& spec) override;
  int IsIndexChanged(const ZrString& name, ZrIndexUpdateContext* context, unsigned short& changed) override;
  unsigned short IsSessionOpen() const override { return session_ != 0; }
  unsigned short IsIndexOpen(const ZrIndexSpec* spec) const override;
  int GetNum(const ZrIndexSpec* spec) const override;
  int SetStatus() override { return 0; }
  int GetStatus(const ZrIndexSpec* spec, unsigned short kind, ZrIndexStatus*& status,
                ZrIndexStatusRequest* request) const override;
  int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref) override;
  int SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream* key, const ZrRef& ref) override;
  int CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left, const ZrIndexDataStream* right) override;
  int EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec* condition, float& estimate) override;
  int Flush() override;
  int Query(const ZrIndexSpec* spec, ZrQSpec* query) override;
  int DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer& container) override;
  int FindKeys(ZrIndexDataStreamContainer& container) override;
  int MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) override;
  int BeginTransaction(ZrTransactionResource* resource) override;
  int PrepareTransaction(ZrTransactionResource* resource) override;
  int CommitTransaction(ZrTransactionResource* resource) override;
  int AbortTransaction(ZrTransactionResource* resource) override;
  int DeleteTransaction(ZrTransactionResource* resource) override;
  unsigned short HasTransactions() const override { return 0; }
  unsigned short HasNestedTransaction() const override { return 0; }
  unsigned short HasTransactionCommit() const override { return 0; }
  unsigned short CanCollect() const override { return 1; }

  // The submission of a list of pairs (used by the commit); the pairs
  // move into the work unit.
  int SubmitMultiple(ZrIndexSpec* spec, ZrVdkPendingList& pairs, bool insert);

  const std::string& GetCollectionsDirectory() const { return collections_; }
  uint16_t GetLevelMask() const { return levelMask_; }
  uint32_t GetSubmittedSinceSqueeze() const { return sinceSqueeze_; }
  uint32_t GetSqueezeThreshold() const { return maxSqueeze_; }
  ZrTextEngine* GetEngine() const { return engine_; }
  bool Debugging() const { return debug_; }
  // A console line of the service (the debug lines and kit messages).
  void Print(const std::string& line) const;

  // Run by the work unit on the worker thread: the submission of the
  // pairs to the collection; the kit's status, -5104 or -5119.
  int RunSubmission(uint32_t collection, ZrVdkPendingList& pairs, bool insert);
  // Counts one read of the gateway (the engine read a document's text).
  void CountGatewayRead();

 private:
  int Map(const char* operation, int result) const;
  ZrVerityIndexSpec* Check(const ZrIndexSpec* spec, int& result) const;
  int OpenOrCreate(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec, bool create,
                   bool rebuild);
  int Queue(ZrIndexSpec* spec, ZrIndexDataStream* text, ZrIndexDataStream* ref, bool insert, const char* operation);
  int Squeeze(uint32_t collection) const;
  // Squeezes the collection when it holds unsqueezed submissions (or, when
  // counting, the service has submitted any since the last squeeze); the
  // collection's information after it.
  int SqueezeSubmitted(uint32_t collection, bool counting, std::vector<ZrTxInfoValue>& info) const;
  // Gives the engine the text gateway of the session (-1 when defined).
  int DefineGatewayOn(uint32_t session);
  static void Message(void* service, const ZrTxMessage& message);

  ZrTextEngine* engine_;
  uint32_t session_ = 0;
  ZrVdkGatewayState gateway_;
  std::string collections_;
  uint16_t levelMask_ = 0;
  mutable std::atomic<uint32_t> sinceSqueeze_{1};
  uint32_t maxSqueeze_ = 10;
  bool debug_ = false;
  bool inTransaction_ = false;
  std::vector<ZrTransactionResource*> transactions_;
  ZrWorkQueue* queue_ = nullptr;
};

#endif
