// The query creator of the query language's tests: its queries stay
// readable as a transcript of their operation stream (member comparisons,
// full-text arguments, sub-queries, sort members, boolean operators and
// constants), its extents and object sets are counting test sets.
#ifndef RECORDINGCREATOR_H
#define RECORDINGCREATOR_H

#include <cstring>
#include <string>
#include <vector>

#include "handletestsets.h"
#include "zrgenquery.h"
#include "zrparset.h"
#include "zrquerycreator.h"

// The operations of a query stream in words.
inline std::string Transcript(ZrQuery* q) {
  std::string out;
  // Reading starts at the beginning of the stream, so a query that was already read still gives
  // its whole transcript.
  q->Rewind();
  // The bound keeps a stream that never reports ZrOpEnd from hanging the test; such a transcript
  // simply stops after 10000 operations.
  for (int guard = 0; guard < 10000; ++guard) {
    ZrOpId op = ZrOpEnd;
    // A failed read ends the transcript at once. What was gathered so far stays in front, with
    // "<error>" joined to it without a space.
    if (q->NextOperation(op) != 0) return out + "<error>";
    if (op == ZrOpEnd) break;
    std::string word;
    ZrClassId id;
    unsigned short member = 0, count = 0, compare = 0, mode = 0;
    char type = 0;
    uint32_t quant = 0;
    if (op == ZrOpMember) {
      void* value = nullptr;
      if (q->GetMember(id, member, type, count, &value, compare, quant, mode) != 0) return out + "<error>";
      std::string shown = "null";
      if (value != nullptr) {
        // Only a value of 4 bytes is shown as a signed number. Other lengths appear as a byte
        // count, so an 8-byte value reads "8B", and a null pointer stays "null".
        uint32_t length = q->GetLastValueLength();
        int32_t v = 0;
        if (length == 4) std::memcpy(&v, value, 4);
        shown = length == 4 ? std::to_string(v) : std::to_string(length) + "B";
      }
      // The value buffer belongs to the caller of GetMember and is released here as an array; for
      // a null value the delete does nothing.
      delete[] static_cast<unsigned char*>(value);
      word = "PutMember(" + std::to_string(id.number) + "," + std::to_string(member) + "," +
             std::to_string(int(type)) + "," + std::to_string(count) + "," + shown + "," + std::to_string(compare) +
             "," + std::to_string(quant) + "," + std::to_string(mode) + ")";
    } else if (op == ZrOpArgument) {
      ZrString text;
      ZrParameterSet* options = nullptr;
      if (q->GetArgument(id, member, text, options) != 0) return out + "<error>";
      // The options are released unread, so two arguments that differ only in their options give
      // the same word.
      delete options;
      word = "PutArgument(" + std::to_string(id.number) + "," + std::to_string(member) + "," + text.StrGet() + ")";
    } else if (op == ZrOpSubQuery) {
      ZrClassId memberClass;
      ZrQuery* sub = nullptr;
      if (q->GetSubQuery(id, memberClass, member, sub, quant, mode) != 0) return out + "<error>";
      // The class shown is the member's, not the one in id. The sub-query is not descended into;
      // its own operations need a separate Transcript call.
      word = "PutSubQuery(" + std::to_string(memberClass.number) + "," + std::to_string(member) + "," +
             std::to_string(quant) + "," + std::to_string(mode) + ")";
    } else if (op == ZrOpSortMember) {
      ZrSortOp order;
      short used, max;
      unsigned short options;
      if (q->GetSortMember(id, member, type, count, order, used, max, options) != 0) return out + "<error>";
      // The count, the used and max lengths and the options are read but left out, so a test
      // cannot compare them through this text.
      word = "PutSortMember(" + std::to_string(id.number) + "," + std::to_string(member) + "," +
             std::to_string(int(type)) + "," + std::to_string(int(order)) + ")";
    } else if (op == ZrOpBoolOp) {
      unsigned char b = 0;
      q->GetBoolOp(b);
      word = "SetBoolOp(" + std::to_string(b) + ")";
    } else if (op == ZrOpConstant) {
      unsigned short v = 0;
      q->GetConstant(v);
      word = "SetConstant(" + std::to_string(v) + ")";
    } else {
      // Operations without a branch above keep their place in the transcript as "#" and their
      // number.
      word = "#" + std::to_string(op);
    }
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// A creator whose queries stay readable and whose sets count deletions.
class RecordingCreator : public ZrQueryCreator {
 public:
  RecordingCreator(ZrOqlErrorMgr* errors, ZrOqlDescDict* descs) : ZrQueryCreator(nullptr, nullptr, errors, descs) {}
  ZrGenericQuery* NewQuery(ZrMetaClass* cls) override {
    ZrGenericQuery* q = ZrQueryCreator::NewQuery(cls);
    made.push_back(q);
    return q;
  }
  ZrAllSet* MakeExtent(ZrMetaPersClass*) override {
    // The set gets the address of this creator's counter, so the creator has to outlive the sets
    // it makes.
    auto* set = new CountingAllSet(&deaths);
    extents.push_back(set);
    return set;
  }
  ZrObjectSet* MakeObjectSet(ZrMetaPersClassSet*) override {
    auto* set = new CountingSet(&deaths);
    // A test has to fill resultElements before the set is made; sets made earlier do not get the
    // later elements.
    set->elements = resultElements;
    return set;
  }
  ZrBasicContainer* MakeContainer(ZrMetaPersContainer*) override { return new CountingContainer(&deaths); }

  std::vector<ZrGenericQuery*> made;  // owned by the creator's entries
  std::vector<CountingAllSet*> extents;
  // One total over extents, object sets and containers; it does not tell which kind was deleted.
  int deaths = 0;
  // The elements every new result object set starts with.
  std::vector<ZrObject*> resultElements;
};

#endif
