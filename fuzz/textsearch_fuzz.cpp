// The parsers of the full-text library: the collection files of the own
// text-search engine (first byte 0 documents, 1 pending), document keys
// read back into references (2) and query texts with their threshold
// marker, searched in a small collection (3). What parses as a file images
// again and parses back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zrtxengine.h"
#include "engine/zrtxfile.h"
#include "zrobjid.h"
#include "zrvdkidx.h"

namespace {

// Sends each input to one of three targets and aborts when a result breaks a rule; input that a
// parser rejects just ends the run. File images and keys need no lasting state, while queries go
// to a Searcher that is built for the first one and kept for those after it. Its documents get
// their text through the four callbacks: New passes the user pointer on as the session, Read
// passes that on as the stream, and Piece reaches the Searcher's done flag through it. The gateway
// is therefore defined before any document is submitted.
int Read(void* session, const char*, void*& stream) {
  stream = session;
  return 0;
}
// Alternates on the shared flag: one call hands out the whole 25-byte text, the next reports the
// end and resets the flag, so that the following document starts with text again.
int Piece(void* stream, ZrTxPiece& piece) {
  bool& done = *static_cast<bool*>(stream);
  piece = ZrTxPiece();
  if (done) {
    piece.end = true;
  } else {
    piece.bytes = "the cat sat on the mat 42";
    piece.length = 25;
  }
  done = !done;
  return 0;
}
// Nothing to release, as the stream is just the address of the Searcher's flag.
int Free(void*) { return 0; }
int New(void* user, ZrTxHandle, const char*, void*& out) {
  out = user;
  return 0;
}

// A collection of two documents in a directory of the process.
struct Searcher {
  ZrLocalTextEngine engine;
  ZrTxHandle session = 0;
  ZrTxHandle collection = 0;
  bool done = false;
  Searcher() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the final name over the six X characters, so it needs a writable string. An
    // unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/zrtxfuzz-XXXXXX";
    const char* dir = mkdtemp(&pattern[0]);
    if (dir == nullptr) std::abort();
    path = std::string(dir) + "/c";
    ZrTxSessionRecord record;
    engine.CreateSession(record, session);
    ZrTxGateway gateway;
    // The callbacks work on this address, so a Searcher has to stay where it was built.
    gateway.userData = &done;
    gateway.sessionNew = &New;
    gateway.streamNew = &Read;
    gateway.streamRead = &Piece;
    gateway.streamFree = &Free;
    engine.DefineGateway(session, gateway);
    ZrTxOpenRecord open;
    open.path = path.c_str();
    open.create = true;
    engine.OpenCollection(session, open, collection);
    engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {"1-1,1", "1-2,1"});
    engine.Squeeze(session, collection, ZR_TX_SQUEEZE);
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x100000) return 0;
  const uint8_t mode = data[0] % 4;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode <= 1) {
    const uint16_t kind = mode == 0 ? ZR_TX_FILE_DOCUMENTS : ZR_TX_FILE_PENDING;
    std::vector<ZrTxEntry> entries;
    if (ZrTxParseFile(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), kind, entries) != 0) return 0;
    std::vector<const ZrTxEntry*> all;
    // These point into entries, which must not change until the image is made.
    for (const ZrTxEntry& entry : entries) all.push_back(&entry);
    const std::string image = ZrTxImageFile(kind, all);
    std::vector<ZrTxEntry> again;
    if (ZrTxParseFile(reinterpret_cast<const unsigned char*>(image.data()), image.size(), kind, again) != 0 ||
        again.size() != entries.size())
      std::abort();
    // Compares the parsed fields, not the image with the input, whose bytes may differ.
    for (size_t i = 0; i < again.size(); ++i)
      if (again[i].key != entries[i].key || again[i].words != entries[i].words || again[i].mode != entries[i].mode)
        std::abort();
    return 0;
  }
  if (mode == 2) {
    ZrRef ref;
    // The parser takes a C string, so input with a NUL inside is left out. 1-2,3 must print
    // unchanged, but 1-02,3 contains -0 and is let through.
    if (ZrVdkParseKey(rest.c_str(), ref) && rest.size() == std::char_traits<char>::length(rest.c_str()) &&
        ZrVdkDocumentKey(ref) != rest && rest.find_first_not_of("0123456789-,") == std::string::npos) {
      // Leading zeros aside, a key read back prints as it was.
      if (rest[0] != '0' && rest.find("-0") == std::string::npos && rest.find(",0") == std::string::npos) std::abort();
    }
    return 0;
  }
  static Searcher* searcher = new Searcher;
  // Cuts the query at its first NUL.
  std::string text = rest.c_str();
  int32_t threshold = 0;
  ZrVdkTakeThreshold(text, threshold);
  if (threshold < 0 || threshold > 100) std::abort();
  ZrTxSearchRecord record;
  // Taken after the threshold call, since a change to the string could invalidate the pointer.
  record.text = text.c_str();
  record.threshold = threshold;
  record.collections.push_back(searcher->collection);
  ZrTxHandle search = 0;
  if (searcher->engine.Search(searcher->session, record, search) == 0) {
    ZrTxBatchRecord batch;
    batch.search = search;
    batch.count = ZR_TX_MAX_BATCH;
    batch.columns = {"SCORE", "VdkVgwKey", "other"};
    ZrTxBatch rows;
    searcher->engine.ReadBatch(searcher->session, batch, rows);
    // The collection holds two documents, so more rows cannot be right.
    if (rows.numRows > 2) std::abort();
    // The engine outlives this input, so each successful search is freed here.
    searcher->engine.FreeSearch(search);
  }
  return 0;
}
