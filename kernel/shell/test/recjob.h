// A recording job for the shell-operation tests: every value written goes
// into a list as one text with its kind ("int 7", "lock 1015 0", "list 0",
// "refs 2", "codes 0 -1", "params 0" ...), and reading takes the texts back
// in order.
// Values the tests never send answer -2999.
#ifndef RECJOB_H
#define RECJOB_H

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "zrjobadapter.h"
#include "zrparset.h"
#include "zrvarray.h"
#include "zrrefer.h"
#include "zrwatch.h"

class RecordingJob : public ZrJobAdapter {
 public:
  std::vector<std::string> values;  // written
  std::deque<std::string> input;    // to be read

  // The position counts written texts, not bytes, and reading does not move it.
  uint32_t GetPos() override { return static_cast<uint32_t>(values.size()); }
  int Read(uint32_t, int32_t&) override { return -2999; }
  int Read(uint32_t, uint32_t&) override { return -2999; }
  int Write(uint32_t, int32_t) override { return -2999; }
  int Write(uint32_t, uint32_t) override { return -2999; }
  int Skip(uint32_t) override { return -2999; }

  int GetData(ZrParameterSet&) override { return -2999; }
  int GetData(ZrDepthMode& depth) override {
    std::string text;
    if (!Take("depth", text)) return -2504;
    depth = static_cast<ZrDepthMode>(std::stoi(text));
    return 0;
  }
  int GetData(ZrWatchSpec& watch) override {
    std::string text;
    if (!Take("watch", text)) return -2504;
    unsigned mode = 0;
    int depth = 0;
    std::sscanf(text.c_str(), "%u %d", &mode, &depth);
    watch = ZrWatchSpec(static_cast<unsigned short>(mode), static_cast<ZrDepthMode>(depth));
    return 0;
  }
  int GetData(ZrLockSpec& lock) override {
    std::string text;
    if (!Take("lock", text)) return -2504;
    unsigned mode = 0;
    int depth = 0;
    std::sscanf(text.c_str(), "%u %d", &mode, &depth);
    lock = ZrLockSpec(static_cast<unsigned short>(mode), static_cast<ZrDepthMode>(depth));
    return 0;
  }
  int GetData(void*, uint32_t) override { return -2999; }
  int GetData(void* value, char type, uint32_t) override {
    std::string text;
    if (type != 7 || !Take("int", text)) return -2504;
    *static_cast<int32_t*>(value) = std::stoi(text);
    return 0;
  }
  // A parameter set as its count and its entries: "params 1 name=value".
  int PutData(ZrParameterSet& parameters) override {
    std::string text = "params " + std::to_string(parameters.GetNum());
    for (uint32_t i = 0; i < parameters.GetNum(); ++i) {
      const ZrString* name = nullptr;
      const ZrString* value = nullptr;
      if (parameters.Element(i, name, value) != 0) return -2999;
      text += std::string(" ") + (name->StrGet() != nullptr ? name->StrGet() : "") + "=" +
              (value->StrGet() != nullptr ? value->StrGet() : "");
    }
    return Put(text);
  }
  int PutData(ZrDepthMode depth) override { return Put("depth " + std::to_string(depth)); }
  int PutData(const ZrWatchSpec& watch) override {
    return Put("watch " + std::to_string(watch.watchMode) + " " + std::to_string(watch.depthMode));
  }
  int PutData(const ZrLockSpec& lock) override {
    return Put("lock " + std::to_string(lock.GetMode()) + " " + std::to_string(lock.GetDepth()));
  }
  int PutData(const void*, uint32_t) override { return -2999; }
  int PutData(const void* value, char type, uint32_t) override {
    if (type != 7) return -2999;
    return Put("int " + std::to_string(*static_cast<const int32_t*>(value)));
  }
  int GetDataMf(MemFile&, uint32_t&, uint32_t) override { return -2999; }
  int PutDataMf(MemFile&, uint32_t, uint32_t) override { return -2999; }
  int GetDataBuf(ZrPersClassBuffer&) override { return -2999; }
  int PutDataBuf(ZrPersClassBuffer&) override { return -2999; }
  int GetDataQry(ZrBase*, const ZrClassId&, ZrGenericQuery*&) override { return -2999; }
  int PutDataQry(ZrQuery*) override { return -2999; }
  int GetDataFI(ZrFileInfo&) override { return -2999; }
  int PutDataFI(ZrFileInfo&) override { return -2999; }
  int GetDataCID(ZrClientId&) override { return -2999; }
  int PutDataCID(const ZrClientId&) override { return -2999; }
  int GetDataOStat(ZrObjStateObjectInfo&) override { return -2999; }
  int GetDataOStat(ZrObjStateWatchList&) override { return -2999; }
  int GetDataOStat(ZrObjStateLockList&) override { return -2999; }
  int GetDataOStat(ZrObjStateWatchEntry&) override { return -2999; }
  int GetDataOStat(ZrObjStateLockEntry&) override { return -2999; }
  int GetDataOStat(ZrObjStateMaxLock&) override { return -2999; }
  int GetDataOStat(ZrObjectState&) override { return -2999; }
  int PutDataOStat(ZrObjStateObjectInfo&) override { return -2999; }
  int PutDataOStat(ZrObjStateWatchList&) override { return -2999; }
  int PutDataOStat(ZrObjStateLockList&) override { return -2999; }
  int PutDataOStat(ZrObjStateWatchEntry&) override { return -2999; }
  int PutDataOStat(ZrObjStateLockEntry&) override { return -2999; }
  int PutDataOStat(ZrObjStateMaxLock&) override { return -2999; }
  int PutDataOStat(ZrObjectState&) override { return -2999; }
  int GetDataStream(ZrIndexDataStream*&) override { return -2999; }
  int PutDataStream(ZrIndexDataStream*) override { return -2999; }
  // References as their low words: "refs n l1 l2 ...".
  int GetDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation*) override {
    std::string text;
    if (!Take("refs", text)) return -2504;
    std::vector<long> lows = Numbers(text);
    for (size_t i = 1; i < lows.size(); ++i) {
      ZrRef ref(ZrObjId(0, static_cast<uint32_t>(lows[i]), 0), 1, ZrClassId(1, 0));
      const int added = collection.Add(ref);
      if (added != 0) return added;
    }
    return 0;
  }
  int PutDataReferenceCollection(_ZrExecutableCollection& collection, ZrShellOperation*) override {
    std::string text = "refs " + std::to_string(collection.GetCount());
    for (uint32_t i = 0; i < collection.GetCount(); ++i) {
      ZrRef ref;
      collection.Element(i)->GetHolder()->GetZrRef(ref);
      text += " " + std::to_string(ref.id.low);
    }
    return Put(text);
  }
  int GetDataIndexedCollection(_ZrIndexedExecutableCollection&, ZrShellOperation*) override { return -2999; }
  int PutDataIndexedCollection(_ZrIndexedExecutableCollection&, ZrShellOperation*) override { return -2999; }
  int GetDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation*) override {
    std::string text;
    if (!Take("codes", text)) return -2504;
    std::vector<long> codes = Numbers(text);
    for (size_t i = 0; i < codes.size() && i < collection.GetCount(); ++i)
      collection.ExecElement(static_cast<uint32_t>(i))->SetErrCode(static_cast<int>(codes[i]));
    return 0;
  }
  int PutDataCollectionResult(_ZrExecutableCollection& collection, ZrShellOperation*) override {
    std::string text = "codes";
    for (uint32_t i = 0; i < collection.GetCount(); ++i)
      text += " " + std::to_string(collection.ExecElement(i)->GetErrCode());
    return Put(text);
  }
  int GetDataIndexedCollectionResult(_ZrIndexedExecutableCollection&, ZrShellOperation*) override { return -2999; }
  int PutDataIndexedCollectionResult(_ZrIndexedExecutableCollection&, ZrShellOperation*) override { return -2999; }
  int GetDataPCBufCollection(ZrPCBufCollection&, uint16_t) override { return -2999; }
  int PutDataPCBufCollection(ZrPCBufCollection&, uint16_t) override { return -2999; }
  // The count, then every element through StreamR; lists of int only.
  int GetDataLList(ZrLList& list, unsigned short kind) override {
    std::string text;
    if (!Take("list", text)) return -2504;
    const long count = std::stol(text);
    for (long i = 0; i < count; ++i) {
      void* slot = list.PrepareInsert(list.GetCount());
      if (slot == nullptr) return -2030;
      const int read = StreamR(kind, slot, nullptr);
      if (read != 0) return read;
    }
    return 0;
  }
  int PutDataLList(ZrLList& list, unsigned short kind) override {
    int result = Put("list " + std::to_string(list.GetCount()));
    for (uint32_t i = 0; result == 0 && i < list.GetCount(); ++i) result = StreamW(kind, list.Element(i), nullptr);
    return result;
  }
  int GetDataDictVersInfo(ZrDictVersInfo&) override { return -2999; }
  int PutDataDictVersInfo(const ZrDictVersInfo&) override { return -2999; }
  int GetRawBuffer(ZrRawBuffer&) override { return -2999; }
  int PutRawBuffer(const ZrRawBuffer&) override { return -2999; }
  int GetEncryptionKey(ZrEncryptionKey&) override { return -2999; }
  int PutEncryptionKey(const ZrEncryptionKey&) override { return -2999; }
  int GetEncryptionDesc(ZrEncryptionDesc&) override { return -2999; }
  int PutEncryptionDesc(const ZrEncryptionDesc*) override { return -2999; }
  int GetDataCRIdentifier(ZrRecordIdentifierList&) override { return -2999; }
  int PutDataCRIdentifier(ZrRecordIdentifier&) override { return -2999; }
  int GetDataDBEvent(ZrDatabaseEventList&) override { return -2999; }
  int PutDataDBEvent(ZrDatabaseEvent&) override { return -2999; }
  int GetDataProcessInfoItem(ZrProcessInfoList&) override { return -2999; }
  int PutDataProcessInfoItem(ZrProcessInfoItem&) override { return -2999; }
  int GetSealVerifyData(ZrSealVerifyDataList&) override { return -2999; }
  int PutSealVerifyData(ZrSealVerifyData&) override { return -2999; }
  ZrBase* GetBase() override { return nullptr; }
  int GetData(ZrLockSpec*&, ZrWatchSpec*&) override { return -2999; }
  int PutData(const ZrLockSpec*, const ZrWatchSpec*) override { return -2999; }

 private:
  // Returns 0 every time, which lets the PutData methods return its result directly.
  int Put(const std::string& text) {
    values.push_back(text);
    return 0;
  }
  // The next input of `kind`; false when there is none.
  bool Take(const char* kind, std::string& rest) {
    if (input.empty()) return false;
    // This has to be a copy, since pop_front destroys the front element while its remainder is
    // still needed.
    const std::string text = input.front();
    const size_t length = std::strlen(kind);
    // Only the prefix is compared, so one kind must not be the beginning of another. On a mismatch
    // the text stays in front for a later read.
    if (text.compare(0, length, kind) != 0) return false;
    input.pop_front();
    // One separating space is skipped: "int 7" leaves "7". The length test covers a bare kind such
    // as "codes", where substr(6) on five characters would throw.
    rest = text.size() > length ? text.substr(length + 1) : std::string();
    return true;
  }
  static std::vector<long> Numbers(const std::string& text) {
    std::vector<long> out;
    const char* at = text.c_str();
    char* end = nullptr;
    // strtol skips leading spaces and leaves end equal to at when it finds no number, which ends
    // the loop at the end of the text or at the first word: "2 10 11" gives {2, 10, 11}, and empty
    // text gives an empty vector.
    for (long value = std::strtol(at, &end, 10); end != at; value = std::strtol(at, &end, 10)) {
      out.push_back(value);
      at = end;
    }
    return out;
  }
};

#endif
