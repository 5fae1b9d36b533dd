// Full-text queries: the condition's text (with its threshold marker) is
// searched in the collection, the hits are read in batches, each document
// key is read back into a reference, filtered by the query's candidates and
// classes and added to the query's result. Also the comparison of two
// text values.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/zrtxengine.h"
#include "zrassert.h"
#include "zrconsole.h"
#include "zridxstream.h"
#include "zrlngcxt.h"
#include "zrobjid.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrsyslog.h"
#include "zrvdkidx.h"

namespace {

// Set by the row loop of Query when the progress call answers non-zero or the service has stopped;
// the scan state then ends at -1.
const int kStopped = -2000;
const int kNoDataStream = -5104;
// Hits asked for per ReadBatch call. The engine's own test shows a request for 501 rows refused
// with ZR_TX_ERR_USAGE, so raising this makes the read fail.
const uint16_t kBatch = 500;
const unsigned char kCodeSetToConvert = 0xFD;
// The trailing blank belongs to the marker, 11 characters in all, so the number is looked for
// right behind it.
const char kThresholdMarker[] = "<THRESHOLD ";

// Query text kinds of the condition.
const int kNoSearch = 0;
const int kAllDocuments = 1;
const int kText = 2;

// The condition's query text and its kind: no full-text condition no
// search, an empty text every document.
int ConditionText(ZrQTree* filter, std::string& text) {
  text.clear();
  // A missing filter, or one that either cast turns down, leaves the condition null and means no
  // search, which is not the same as an empty query text.
  ZrQTElem* element = filter != nullptr ? filter->cast2ZrQTElem() : nullptr;
  ZrFullTextElem* condition = element != nullptr ? element->cast2ZrFullTextElem() : nullptr;
  if (condition == nullptr) return kNoSearch;
  ZrString value(condition->text);
  if (value.GetCodeSet() == kCodeSetToConvert) {
    // The default 8-bit code set is preferred; a 0 from it falls back to the native code set.
    unsigned char target = ZrLanguageContext::GetDefault8CodeSet();
    if (target == 0) target = ZrLanguageContext::GetNativeCodeSet();
    value.MapToCodeSet(target);
  }
  const char* chars = value.StrGet();
  // A std::string must not be built from a null pointer, so a null text is turned into an empty
  // one and then counts as "all documents".
  text = chars != nullptr ? chars : "";
  if (text.empty()) {
    // "?*" is the engine's query for all documents. It replaces the empty text because the engine
    // refuses a text without words.
    text = "?*";
    return kAllDocuments;
  }
  return kText;
}

}  // namespace

void ZrVdkTakeThreshold(std::string& text, int32_t& threshold) {
  const size_t marker = sizeof kThresholdMarker - 1;
  if (text.compare(0, marker, kThresholdMarker) != 0) return;
  const char* start = text.c_str() + marker;
  char* end = nullptr;
  long value = std::strtol(start, &end, 10);
  if (end == start || *end != '>') return;
  // A number beyond the range of long is its nearest end, as strtol gives it.
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  threshold = static_cast<int32_t>(value);
  text.erase(0, text.find('>') + 1);
}

namespace {

// A decimal number of at most `limit`, ending at `stop`.
bool Number(const char*& at, char stop, unsigned long limit, unsigned long& value) {
  value = 0;
  const char* begin = at;
  while (*at >= '0' && *at <= '9') {
    value = value * 10 + static_cast<unsigned long>(*at - '0');
    // Tested after each digit, so a long run of digits stops at the first step over the limit:
    // with 0xFFFF, "65536" fails on its last digit.
    if (value > limit) return false;
    ++at;
  }
  if (at == begin || *at != stop) return false;
  // The separator is stepped over so that the next call starts on a digit; at the end of the
  // string the pointer must stay on the terminating zero.
  if (stop != '\0') ++at;
  return true;
}

}  // namespace

// Reads back the key that ZrVdkDocumentKey writes: "1-25,7" becomes high 1, low 25 and class
// number 7. Blanks, signs, missing parts and trailing characters make it fail, and ref is then
// left unchanged.
bool ZrVdkParseKey(const char* key, ZrRef& ref) {
  if (key == nullptr) return false;
  unsigned long high = 0, low = 0, number = 0;
  const char* at = key;
  if (!Number(at, '-', 0xFFFFul, high) || !Number(at, ',', 0xFFFFFFFFul, low) || !Number(at, '\0', 0xFFFFul, number))
    return false;
  // The key carries only three numbers; the remaining parts of the reference are filled with 0.
  ref = ZrRef(ZrObjId(0, static_cast<uint32_t>(low), static_cast<uint16_t>(high)), 0,
              ZrClassId(static_cast<uint16_t>(number), 0));
  return true;
}

// Joins the values of a stream without a separator, each cut at its first zero byte: "ab" and "c"
// give "abc". Values that cannot be read are skipped, so true means only that there was a stream.
bool ZrVdkStreamText(const ZrIndexDataStream* stream, std::string& text) {
  text.clear();
  if (stream == nullptr) return false;
  for (uint32_t i = 0; i < stream->GetCount(); ++i) {
    void* data = nullptr;
    uint32_t length = 0;
    if (stream->Get(data, length, i) != 0 || data == nullptr) continue;
    const char* bytes = static_cast<const char*>(data);
    // The search is bounded by length, so a value need not end in a zero byte; without one its
    // whole length is taken.
    const void* zero = std::memchr(bytes, '\0', length);
    text.append(bytes, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : length);
  }
  return true;
}

// Answers 1 for equal texts and 0 otherwise. Failures also answer 0 and are told apart only by the
// code given to Map. The joined texts are compared byte by byte, so case matters, while the split
// into values does not: "ab","c" equals "a","bc".
int ZrVerityIndexService::CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left,
                                      const ZrIndexDataStream* right) {
  if (left == nullptr) {
    Map("CompareKeys failed 1", kNoDataStream);
    return 0;
  }
  if (right == nullptr) {
    Map("CompareKeys failed 2", kNoDataStream);
    return 0;
  }
  int result = 0;
  if (Check(spec, result) == nullptr) {
    Map("CompareKeys failed 3", result);
    return 0;
  }
  std::string first, second;
  ZrVdkStreamText(left, first);
  Map("CreateQueryString", 0);
  ZrVdkStreamText(right, second);
  Map("CreateQueryString", 0);
  return first == second ? 1 : 0;
}

int ZrVerityIndexService::Query(const ZrIndexSpec* spec, ZrQSpec* query) {
  int result = 0;
  ZrVerityIndexSpec* own = Check(spec, result);
  if (own == nullptr) return Map("Query", result);
  if (query == nullptr) return Map("Query", -2002);
  smp_io* console = GetConsole();
  const uint16_t trace = console != nullptr ? query->traceLevel : 0;
  query->scanState = 1;
  if (trace > 3) {
    ZrString printed;
    if (query->filter != nullptr) query->filter->Print(printed);
    *console << "QTree :" << "\n" << printed << "\n";
  }
  std::string text;
  const int kind = ConditionText(query->filter, text);
  int32_t threshold = 0;
  ZrVdkTakeThreshold(text, threshold);
  if (trace > 2) {
    if (kind == kNoSearch) *console << "VerityIndexService : skip query\n";
    else
      *console << "VerityIndexService : query(" << text.c_str() << ") threshold(" << static_cast<int>(threshold)
               << ")\n";
  }
  // The engine searches squeezed documents: what was submitted since the
  // last squeeze is folded in first, or committed objects are not found.
  std::vector<ZrTxInfoValue> values;
  if (kind != kNoSearch) result = SqueezeSubmitted(own->collection, false, values);
  if (kind != kNoSearch && result == 0) {
    ZrTxSearchRecord record;
    record.text = text.c_str();
    record.threshold = threshold;
    record.collections.push_back(own->collection);
    uint32_t search = 0;
    result = engine_->Search(session_, record, search);
    ZrTxSearchInfo info;
    if (result == 0) result = engine_->SearchInfo(search, info);
    if (result == 0) {
      if (trace > 2)
        *console << "VerityIndexService : found " << static_cast<unsigned long>(info.hits) << " results, processed "
                 << static_cast<unsigned long>(info.processed) << "\n";
      query->SetTotalOfSection(info.hits);
    }
    unsigned long processed = 0;
    bool notCompared = false;
    for (uint32_t first = 0; result == 0 && first < info.hits; first += kBatch) {
      ZrTxBatchRecord request;
      request.search = search;
      request.first = first;
      request.count = static_cast<uint16_t>(info.hits - first < kBatch ? info.hits - first : kBatch);
      request.columns = {"SCORE", "VdkVgwKey"};
      ZrTxBatch batch;
      result = engine_->ReadBatch(session_, request, batch);
      if (result != 0) break;
      const uint16_t numCols = static_cast<uint16_t>(request.columns.size());
      if (numCols != batch.numColumns)
        ZARN_assert("numCols == (ZrDWord)docReadBatchOut->numColumns", "src\\zrvdkqry", 227);
      for (uint32_t row = 0; row < batch.numRows && result == 0; ++row) {
        ++processed;
        static const std::string none;
        const std::string& score = batch.numColumns > 0 ? batch.At(row, 0) : none;
        const std::string& key = batch.numColumns > 1 ? batch.At(row, 1) : none;
        if (trace > 9) *console << score.c_str() << "\t" << key.c_str() << "\n";
        if (query->SetProgressOfSection(processed) != 0 || ZARN_Service_hasStopped() != 0) {
          result = kStopped;
          break;
        }
        ZrRef ref;
        if (!ZrVdkParseKey(key.c_str(), ref)) continue;  // not a key of ours: dropped
        ZrQListEntry* candidate = nullptr;
        if (query->sourceList != nullptr) {
          int status = 0;
          candidate = query->sourceList->Find(ref, status);
          if (candidate == nullptr) continue;
        }
        if (query->derived != nullptr && ref.classId.number != query->classNumber &&
            query->derived->IsDerivedFrom(ref.classId) == 0)
          continue;
        ZrQListEntry entry(nullptr, ref);
        entry.flags = 1;
        if (candidate != nullptr) {
          entry.Assign(*candidate, query->sortCount);
          if ((candidate->flags & 0x1) == 0) notCompared = true;
        }
        query->Add(entry, notCompared ? 1 : 0);
      }
    }
    if (search != 0) engine_->FreeSearch(search);
  }
  query->scanState = result == 0 ? 3 : -1;
  if (trace > 2)
    *console << "FT::Query found "
             << static_cast<unsigned long>(query->results != nullptr ? query->results->GetNum() : 0)
             << " results \n";
  return Map("Query", result);
}
