// Golden bytes of the body members, keyed by member and partner version:
// the bytes written at the versions where a member changes its form and at
// the current version, each read back and written again to the same bytes.
// The request bodies extend this table.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buftest.h"
#include "zrbuflst.h"
#include "codectest.h"
#include "zrclientid.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrgenquery.h"
#include "zridxstr.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrprocinfo.h"
#include "zrrawbuffer.h"
#include "zrrecid.h"
#include "zrsealvfy.h"
#include "zrstring.h"
#include "zrtrares.h"
#include "zrvarray.h"
#include "zrwatch.h"

using namespace codectest;

namespace {

// The stored image of a string: L = characters + 4, code set, language, the
// characters, 00 FF.
std::string StrHex(const char* text) {
  // Built only for its code set and language, so the expected bytes follow whatever a ZrString
  // made from plain text gets here instead of fixed values.
  const ZrString value(text);
  char head[32];
  // The added 4 covers the code set, the language and the closing 00 FF, but not the two length
  // bytes themselves. "info" gives 4 + 4 = 8, so its image starts 08 00 and eight bytes follow the
  // length.
  const unsigned length = static_cast<unsigned>(std::string(text).size());
  std::snprintf(head, sizeof head, "%02X %02X %02X %02X", (length + 4) & 0xFF, (length + 4) >> 8,
                value.GetCodeSet(), value.GetLanguage());
  std::string hex = head;
  for (const char* c = text; *c != '\0'; ++c) {
    // A space, two digits and the terminator fill the four characters exactly. The cast to
    // unsigned char below matters for characters above 0x7F: sign-extended they would print as
    // eight digits and be cut off here.
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned char>(*c));
    hex += byte;
  }
  // For an empty text the loop adds nothing and the result is 04 00, the code set, the language
  // and 00 FF.
  return hex + " 00 FF";
}

// Written as 01 00 for the watch mode, 03 00 for DEEP as a word, then the watched reference. At
// 0x604 only the middle part of its object identifier travels (44 33 22 11); from 0x605 the whole
// reference does.
ZrWatchSpec Watch() {
  ZrWatchSpec watch;
  watch.watchMode = 0x1;
  watch.depthMode = DEEP;
  watch.watched = ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1));
  return watch;
}

// Differs from a plain ZrLockSpec(READvWRITE, DEEP) only in the user mark on the wire: from
// version 51 on this one ends in 01 and the plain one in 00. Below 51 the mark is not sent at all.
ZrLockSpec UserLock() { return ZrUserLockSpec::Make(READvWRITE, DEEP); }

// Like the other Again helpers, it returns the read's error without writing, so the test's
// assertion reports the step that failed first.
int LockAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  ZrLockSpec lock;
  int e = r.GetData(lock);
  return e != 0 ? e : w.PutData(lock);
}

// Both pointers start at local specs, and the read has to clear the one that was not sent. In the
// "lock only" row a watch pointer left set would be written again and turn the leading byte from
// 01 into 03.
int PairAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  ZrLockSpec lockSpec;
  ZrWatchSpec watchSpec;
  ZrLockSpec* lock = &lockSpec;
  ZrWatchSpec* watch = &watchSpec;
  int e = r.GetData(lock, watch);
  return e != 0 ? e : w.PutData(lock, watch);
}

// The hex strings in Table() spell out these values by hand, and Watch() repeats them, so a change
// here has to be made in all three places.
ZrRef Ref() { return ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1)); }

// Every part has a value that can be told apart in the bytes: 2026 is 0x07EA and goes out as EA
// 07, then 0C 13 08 2D 00 for month, day, hour, minute and second, one byte each.
ZrDateTime Time() {
  ZrDateTime time = ZrDateTime::Null();
  time.date.year = 2026;
  time.date.month = 12;
  time.date.day = 19;
  time.time.hour = 8;
  time.time.minute = 45;
  time.time.second = 0;
  return time;
}

// In the expected bytes the size 0x200 is 00 02 00 00, the kind FF FF, then comes the reference,
// and the stamp 0x1234 is 34 12 00 00.
ZrRecordIdentifier RecordId() {
  ZrRecordIdentifier id;
  id.size = 0x200;
  id.kind = ZR_RECID_CHECKSUM;
  id.ref = Ref();
  id.stamp = 0x1234;
  return id;
}

// The three words differ so that their order on the wire shows; the layout test at the end relies
// on it. The date-times keep what the constructor gives them.
ZrDictVersInfo VersInfo() {
  ZrDictVersInfo info;
  info.version1 = 0x0101;
  info.version2 = 0x0202;
  info.version3 = 0x0303;
  return info;
}

// An infix query of two constants (an AND between them, so it has
// operators: flags 4) and a prefix query of one (flags 5).
std::unique_ptr<ZrQuery> InfixQuery() {
  // The second argument leads the written query as 2A 00 00 00. No AND is added here: it comes
  // from setting a second constant on an infix query. Each of the three elements takes five bytes,
  // hence the length 0F in the expected bytes.
  std::unique_ptr<ZrQuery> query(new ZrQuery(ZrInfixQuery, 0x2A));
  query->SetConstant(1);
  query->SetConstant(0);
  return query;
}

// A single constant needs no operator, so the body is one five-byte element behind the length 05
// 00 00 00.
std::unique_ptr<ZrQuery> PrefixQuery() {
  std::unique_ptr<ZrQuery> query(new ZrQuery(ZrPrefixQuery, 7));
  query->SetConstant(1);
  return query;
}

int QueryAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  ZrGenericQuery* query = nullptr;
  int e = r.GetDataQry(nullptr, ZrClassId(0x21, 1), query);
  // Takes over the query before the error is looked at, so one allocated by a read that then fails
  // is still released. It stays alive until the write below has used the raw pointer.
  std::unique_ptr<ZrGenericQuery> owned(query);
  return e != 0 ? e : w.PutDataQry(query);
}

using Put = std::function<int(ZrZarnComJob&)>;
// Reads what Put wrote and writes it again into the second codec.
using Again = std::function<int(ZrZarnComJob& reader, ZrZarnComJob& writer)>;

// One row of the table. The version applies to the partner of the writer, the reader and the
// second writer alike, so a row never mixes two forms of a member.
struct Golden {
  const char* member;
  uint16_t version;
  // Upper-case hex pairs separated by single spaces, compared as text. An empty string skips this
  // comparison and leaves only the round trip to be checked.
  std::string bytes;
  Put put;
  Again again;
};

// An object buffer: read into a buffer registered for the object, then
// written again.
int BufferAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  TestBuffer back;
  // The buffer belongs to `back`, which therefore has to stay in scope until the write below is
  // done.
  ZrPersClassBuffer& buffer = back.Empty(Ref().id);
  int e = r.GetDataBuf(buffer);
  return e != 0 ? e : w.PutDataBuf(buffer);
}

int BufferPut(ZrZarnComJob& j) {
  TestBuffer filled;
  // The word goes out low byte first, so 0xCDAB gives the AB CD that ends the expected image.
  return j.PutDataBuf(filled.Filled(Ref(), 0xCDAB));
}

int StreamAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  ZrIndexDataStream* stream = nullptr;
  int e = r.GetDataStream(stream);
  // Owned before the error check for the same reason as in QueryAgain. In the row without a stream
  // the rewrite has to give 00 00 again, as a null pointer does.
  std::unique_ptr<ZrIndexDataStream> owned(stream);
  return e != 0 ? e : w.PutDataStream(stream);
}

// A buffer collection of the one object (tag 0x21) in the session's
// resource, and its reading into a collection that is written again.
int CollectionPut(ZrZarnComJob& j) {
  // Reached through the codec's base, so the partner must have been given the session's base
  // before this runs; the table test does that for every row.
  ZrTransactionResource* resource = j.GetBase()->CurrentTransactionResource();
  ZrObjId id = Ref().id;
  unsigned short found = 0, exists = 0;
  ZrPCBufCollection collection(4);
  {
    ZrPersClassBuffer buffer(found, resource, id, exists, 0, FLAT);
    // The header has to go in before the word: it fills the first 12 bytes of the image and the
    // word the last two, which makes the length 0E.
    ZrRecordHeader header(Ref());
    buffer.WriteHeader(header);
    const uint16_t word = 0xCDAB;
    buffer.Put(&word, kZrTypeWord, 1);
    // This tag is the 21 00 between the object identifier and the buffer. The second 21 00, inside
    // the image, is the class number from the record header and only happens to be equal.
    buffer.GetBufInfo()->collectionWord = 0x21;
    collection.Add(buffer);
  }
  // The buffer has gone out of scope by now, so the bytes written come from what the collection
  // holds.
  return j.PutDataPCBufCollection(collection, 2);
}

int CollectionAgain(ZrZarnComJob& r, ZrZarnComJob& w) {
  ZrPCBufCollection collection(4);
  int e = r.GetDataPCBufCollection(collection, 2);
  if (e == 0) e = w.PutDataPCBufCollection(collection, 2);
  // Cleared after a failed read as well, and only after the rewrite, which still needs the
  // entries. The resource is the one of the reader's base.
  collection.Clear(r.GetBase()->CurrentTransactionResource());
  return e;
}

std::vector<Golden> Table() {
  // In order: 9 as a double word, 0x11223344 low byte first, 0x55, the 3 and the class number 0x21
  // as words. The class version 1 is not part of a reference; it shows up only in the record
  // header of `image`.
  const std::string ref = "09 00 00 00 44 33 22 11 55 00 03 00 21 00";
  // The first ten bytes of `ref`.
  const std::string objId = "09 00 00 00 44 33 22 11 55 00";
  // Record header (low, high, class number, version, properties), then the
  // word 0xCDAB: 14 bytes.
  const std::string image = "0E 00 00 00 44 33 22 11 55 00 21 00 01 00 00 00 AB CD";
  // Constant 1, AND, constant 0; and constant 1 alone.
  const std::string infix = "0F 00 00 00 09 00 00 00 01 06 00 00 00 01 09 00 00 00 00";
  const std::string prefix = "05 00 00 00 09 00 00 00 01";
  // The query is a temporary that lives until the end of the full expression, so the raw pointer
  // is valid for the whole put but must not be kept.
  const Put infixPut = [](ZrZarnComJob& j) { return j.PutDataQry(InfixQuery().get()); };
  const Put lockPut = [](ZrZarnComJob& j) { return j.PutData(UserLock()); };
  const Put prefixPut = [](ZrZarnComJob& j) { return j.PutDataQry(PrefixQuery().get()); };
  // A member that changes form has rows on both sides of the change, for example the lock spec at
  // 9 and 10 for the depth's width and at 50 and 51 for the user mark. A new form needs such a
  // pair too, besides the row at the current version.
  return {
      // Lock mode READvWRITE (0x834), depth DEEP; a user lock marks 01.
      {"lock spec, depth as enum", 9, "34 08 03 00 00 00", lockPut, LockAgain},
      {"lock spec, depth as word", 10, "34 08 03 00", lockPut, LockAgain},
      {"lock spec, depth as word", 50, "34 08 03 00", lockPut, LockAgain},
      {"lock spec, user mark", 51, "34 08 03 00 01", lockPut, LockAgain},
      {"lock spec, user mark", zrpeer::kCurrent, "34 08 03 00 01", lockPut, LockAgain},
      {"lock spec, not the user's", zrpeer::kCurrent, "34 08 03 00 00",
       [](ZrZarnComJob& j) { return j.PutData(ZrLockSpec(READvWRITE, DEEP)); }, LockAgain},
      {"lock and watch spec, lock only", 51, "01 34 08 03 00 01",
       [](ZrZarnComJob& j) {
         ZrLockSpec lock = UserLock();
         // The cast gives the null a type, so that the overload for a lock and a watch pointer is
         // chosen. The leading byte says what follows: 01 a lock, 02 a watch, 03 both, 00 neither.
         return j.PutData(&lock, static_cast<const ZrWatchSpec*>(nullptr));
       },
       PairAgain},
      {"lock and watch spec, both", 0x604, "03 34 08 03 00 01 01 00 03 00 44 33 22 11",
       [](ZrZarnComJob& j) {
         // After 03 come the five bytes of the lock, 34 08 03 00 01, and then the watch in its
         // 0x604 form, which carries only 44 33 22 11 of the reference.
         ZrLockSpec lock = UserLock();
         ZrWatchSpec watch = Watch();
         return j.PutData(&lock, &watch);
       },
       PairAgain},
      {"lock and watch spec, both", zrpeer::kCurrent, "03 34 08 03 00 01 01 00 03 00 " + ref,
       [](ZrZarnComJob& j) {
         ZrLockSpec lock = UserLock();
         ZrWatchSpec watch = Watch();
         return j.PutData(&lock, &watch);
       },
       PairAgain},
      {"query, no flags byte", 58, "2A 00 00 00 " + infix, infixPut, QueryAgain},
      {"query, no flags byte", 58, "07 00 00 00 " + prefix, prefixPut, QueryAgain},
      {"query, prefix bit only", 59, "2A 00 00 00 00 " + infix, infixPut, QueryAgain},
      {"query, prefix bit only", 59, "07 00 00 00 01 " + prefix, prefixPut, QueryAgain},
      {"query, prefix bit only", 0x502, "07 00 00 00 01 " + prefix, prefixPut, QueryAgain},
      {"query, prefix bit only", 0x60A, "2A 00 00 00 00 " + infix, infixPut, QueryAgain},
      {"query, every flag", 0x60B, "2A 00 00 00 04 " + infix, infixPut, QueryAgain},
      {"query, every flag", 0x60B, "07 00 00 00 05 " + prefix, prefixPut, QueryAgain},
      {"query, every flag", zrpeer::kCurrent, "07 00 00 00 05 " + prefix, prefixPut, QueryAgain},
      {"object buffer", 0x501, image, BufferPut, BufferAgain},
      {"object buffer", 0x502, "09 00 00 00 " + image, BufferPut, BufferAgain},
      {"object buffer", 0x601, "09 00 00 00 " + image, BufferPut, BufferAgain},
      {"object buffer", 0x602, "09 00 00 00 " + objId + " " + image, BufferPut, BufferAgain},
      {"object buffer", zrpeer::kCurrent, "09 00 00 00 " + objId + " " + image, BufferPut, BufferAgain},
      {"buffer collection", 0x501, "01 00 00 00 " + objId + " 21 00 " + image, CollectionPut, CollectionAgain},
      {"buffer collection", 0x502, "01 00 00 00 " + objId + " 21 00 09 00 00 00 " + image, CollectionPut,
       CollectionAgain},
      {"buffer collection", 0x602, "01 00 00 00 " + objId + " 21 00 09 00 00 00 " + objId + " " + image,
       CollectionPut, CollectionAgain},
      {"buffer collection", zrpeer::kCurrent,
       "01 00 00 00 " + objId + " 21 00 09 00 00 00 " + objId + " " + image, CollectionPut, CollectionAgain},
      {"record identifier", zrpeer::kCurrent, "00 02 00 00 FF FF " + ref + " 34 12 00 00",
       [](ZrZarnComJob& j) {
         ZrRecordIdentifier id = RecordId();
         return j.PutDataCRIdentifier(id);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // Even a single identifier is read into a list, so the rewrite takes element 0. The
         // single form has no count in front; the list form in the next row puts 01 00 00 00
         // before the same bytes.
         ZrRecordIdentifierList list;
         int e = r.GetDataCRIdentifier(list);
         if (e != 0) return e;
         ZrRecordIdentifier id = *list.At(0);
         return w.PutDataCRIdentifier(id);
       }},
      {"list of record identifiers", zrpeer::kCurrent, "01 00 00 00 00 02 00 00 FF FF " + ref + " 34 12 00 00",
       [](ZrZarnComJob& j) {
         ZrRecordIdentifierList list;
         list.Append(RecordId());
         return j.StreamW(zrstream::kRecordIdentifierListShort, &list, nullptr);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrRecordIdentifierList list;
         int e = r.StreamR(zrstream::kRecordIdentifierListShort, &list, nullptr);
         return e != 0 ? e : w.StreamW(zrstream::kRecordIdentifierListShort, &list, nullptr);
       }},
      // The process id travels in 16 bits.
      {"process information item", zrpeer::kCurrent,
       "17 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 EA 07 0C 13 08 2D 00 " + StrHex("info") + " " +
           StrHex("host") + " " + StrHex("base"),
       [](ZrZarnComJob& j) {
         ZrProcessInfoItem item;
         // Wider than 16 bits on purpose of this row: 0x10017 is written as 17 00 and reads back
         // as 0x17, which gives the same bytes again. The round trip compares bytes, not the
         // original value.
         item.processId = 0x10017;
         item.threads = 1;
         item.requestedThreads = 2;
         item.messagesIn = 3;
         item.messagesOut = 4;
         item.time = Time();
         item.info = "info";
         item.origin = "host";
         item.database = "base";
         return j.PutDataProcessInfoItem(item);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrProcessInfoList list;
         int e = r.GetDataProcessInfoItem(list);
         // Set by ElementByPos only when the read succeeded; the dereference below is reached only
         // with no error from either call.
         ZrProcessInfoItem* item = nullptr;
         if (e == 0) e = list.ElementByPos(0, item);
         return e != 0 ? e : w.PutDataProcessInfoItem(*item);
       }},
      // The seal is stored most significant byte first.
      {"seal verification entry", zrpeer::kCurrent, ref + " 01 02 03 04 05 06 02 00",
       [](ZrZarnComJob& j) {
         ZrSealVerifyData entry;
         entry.ref = Ref();
         entry.seal.high = 0x0102;
         entry.seal.middle = 0x0304;
         entry.seal.low = 0x0506;
         // Unlike the seal, the flags go out low byte first, as 02 00.
         entry.flags = 2;
         return j.PutSealVerifyData(entry);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrSealVerifyDataList list;
         int e = r.GetSealVerifyData(list);
         if (e != 0) return e;
         ZrSealVerifyData entry = *list.At(0);
         return w.PutSealVerifyData(entry);
       }},
      {"string, empty", zrpeer::kCurrent, StrHex(""),
       [](ZrZarnComJob& j) { ZrString s; return j.PutData(&s, kZrTypeString, 1); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // Starts non-empty so that the read has to replace it. If the text stayed, the rewrite
         // would begin with 05 00 instead of 04 00.
         ZrString s("x");
         int e = r.GetData(&s, kZrTypeString, 1);
         return e != 0 ? e : w.PutData(&s, kZrTypeString, 1);
       }},
      {"parameter set, empty", zrpeer::kCurrent, "00 00 00 00",
       [](ZrZarnComJob& j) { ZrParameterSet p; return j.PutData(p); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrParameterSet p;
         int e = r.GetData(p);
         return e != 0 ? e : w.PutData(p);
       }},
      {"parameter set, one pair", zrpeer::kCurrent, "01 00 00 00 " + StrHex("key") + " " + StrHex("v"),
       [](ZrZarnComJob& j) {
         ZrParameterSet p;
         // Written as the count 01 00 00 00, then the name and the value as two string images.
         p.Append("key", "v", 0);
         return j.PutData(p);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrParameterSet p;
         int e = r.GetData(p);
         return e != 0 ? e : w.PutData(p);
       }},
      {"lock and watch spec, both absent", zrpeer::kCurrent, "00",
       [](ZrZarnComJob& j) { return j.PutData(static_cast<const ZrLockSpec*>(nullptr), static_cast<const ZrWatchSpec*>(nullptr)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrWatchSpec spec;
         ZrLockSpec* lock = nullptr;
         // Points at a spec although none was sent: the read must set it to null, or the rewrite
         // would announce a watch with 02 instead of 00.
         ZrWatchSpec* watch = &spec;
         int e = r.GetData(lock, watch);
         return e != 0 ? e : w.PutData(lock, watch);
       }},
      {"lock and watch spec, watch only", 0x604, "02 01 00 03 00 44 33 22 11",
       [](ZrZarnComJob& j) {
         ZrWatchSpec watch = Watch();
         return j.PutData(static_cast<const ZrLockSpec*>(nullptr), &watch);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrWatchSpec spec;
         // Stays null through the read, because the leading byte 02 announces a watch alone; a
         // lock pointer set here would make the rewritten byte 03.
         ZrLockSpec* lock = nullptr;
         ZrWatchSpec* watch = &spec;
         int e = r.GetData(lock, watch);
         return e != 0 ? e : w.PutData(lock, watch);
       }},
      {"watch spec", 0x604, "01 00 03 00 44 33 22 11", [](ZrZarnComJob& j) { return j.PutData(Watch()); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // At this version most of the watched reference is not sent, so the spec read back is not
         // equal to Watch(). The row still holds because the rewrite leaves out the same parts.
         ZrWatchSpec s;
         int e = r.GetData(s);
         return e != 0 ? e : w.PutData(s);
       }},
      {"watch spec", 0x605, "01 00 03 00 " + ref, [](ZrZarnComJob& j) { return j.PutData(Watch()); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrWatchSpec s;
         int e = r.GetData(s);
         return e != 0 ? e : w.PutData(s);
       }},
      {"watch spec", zrpeer::kCurrent, "01 00 03 00 " + ref, [](ZrZarnComJob& j) { return j.PutData(Watch()); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrWatchSpec s;
         int e = r.GetData(s);
         return e != 0 ? e : w.PutData(s);
       }},
      {"depth mode", 9, "02 00 00 00", [](ZrZarnComJob& j) { return j.PutData(NO_ONDEMAND); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // Starts at a mode other than the one written, so the rewritten bytes show whether the
         // read stored anything. Below version 10 the mode takes four bytes, from 10 on two.
         ZrDepthMode d = FLAT;
         int e = r.GetData(d);
         return e != 0 ? e : w.PutData(d);
       }},
      {"depth mode", 10, "02 00", [](ZrZarnComJob& j) { return j.PutData(NO_ONDEMAND); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrDepthMode d = FLAT;
         int e = r.GetData(d);
         return e != 0 ? e : w.PutData(d);
       }},
      {"depth mode, version compared unsigned", 0x8000, "02 00", [](ZrZarnComJob& j) { return j.PutData(NO_ONDEMAND); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // As a signed 16-bit number 0x8000 would be negative, thus below 10, and select the
         // four-byte form. The expected two bytes pin the unsigned comparison.
         ZrDepthMode d = FLAT;
         int e = r.GetData(d);
         return e != 0 ? e : w.PutData(d);
       }},
      {"depth mode", 0, "02 00 00 00", [](ZrZarnComJob& j) { return j.PutData(NO_ONDEMAND); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrDepthMode d = FLAT;
         int e = r.GetData(d);
         return e != 0 ? e : w.PutData(d);
       }},
      {"client id, version compared unsigned", 0xFFFF, "0A 00 00 00 1F 00 00 00",
       [](ZrZarnComJob& j) { return j.PutDataCID(ZrClientId(0x0A, 0x1F)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // Taken as signed, 0xFFFF would be -1 and fall below 54, where only the second number of
         // the client id is sent. Both numbers are expected here.
         ZrClientId c;
         int e = r.GetDataCID(c);
         return e != 0 ? e : w.PutDataCID(c);
       }},
      {"client id", 53, "1F 00 00 00", [](ZrZarnComJob& j) { return j.PutDataCID(ZrClientId(0x0A, 0x1F)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // Version 53 carries only 1F 00 00 00, so the 0x0A is lost on the way. The rewrite at the
         // same version does not send that part either.
         ZrClientId c;
         int e = r.GetDataCID(c);
         return e != 0 ? e : w.PutDataCID(c);
       }},
      {"client id", 54, "0A 00 00 00 1F 00 00 00", [](ZrZarnComJob& j) { return j.PutDataCID(ZrClientId(0x0A, 0x1F)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrClientId c;
         int e = r.GetDataCID(c);
         return e != 0 ? e : w.PutDataCID(c);
       }},
      {"dictionary version information", zrpeer::kCurrent, "",
       [](ZrZarnComJob& j) { return j.PutDataDictVersInfo(VersInfo()); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // This row has no expected bytes, since the date-times come from the default constructor.
         // The order of the fields is checked by the separate layout test below.
         ZrDictVersInfo i;
         int e = r.GetDataDictVersInfo(i);
         return e != 0 ? e : w.PutDataDictVersInfo(i);
       }},
      {"raw buffer", zrpeer::kCurrent, "02 00 00 00 AB CD",
       [](ZrZarnComJob& j) {
         unsigned char b[2] = {0xAB, 0xCD};
         // The array is declared before the raw buffer and so outlives it. On the wire its length
         // comes first as a double word, 02 00 00 00, then the two bytes.
         ZrRawBuffer raw(b, 2, ZrRawBufferBorrow);
         return j.PutRawBuffer(raw);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrRawBuffer raw(nullptr, 0, ZrRawBufferCopy);
         int e = r.GetRawBuffer(raw);
         return e != 0 ? e : w.PutRawBuffer(raw);
       }},
      {"encryption key", zrpeer::kCurrent, "01 00 00 00 01 00 00 00 42",
       [](ZrZarnComJob& j) { return j.PutEncryptionKey(ZrEncryptionKey("B", 1)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         // The last byte, 42, is the key's one character "B".
         ZrEncryptionKey k;
         int e = r.GetEncryptionKey(k);
         return e != 0 ? e : w.PutEncryptionKey(k);
       }},
      {"encryption description, absent", zrpeer::kCurrent, "00",
       [](ZrZarnComJob& j) { return j.PutEncryptionDesc(nullptr); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrEncryptionDesc d;
         int e = r.GetEncryptionDesc(d);
         // An absent description leaves the module name empty, and that is turned back into a null
         // pointer to get the single 00 again. A description that is present starts with 01, as in
         // the next row.
         return e != 0 ? e : w.PutEncryptionDesc(d.GetModule().IsEmpty() ? nullptr : &d);
       }},
      {"encryption description, one", zrpeer::kCurrent,
       "01 " + StrHex("m") + " " + StrHex("t") + " 01 00 00 00 01 00 00 00 42 00 01 00 00",
       [](ZrZarnComJob& j) {
         // After the leading 01 come the images of "m" and "t", then the same nine bytes as in the
         // encryption key row.
         ZrEncryptionDesc d("m", "t", "B", 1, nullptr);
         d.SetFlags(1);
         return j.PutEncryptionDesc(&d);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrEncryptionDesc d;
         int e = r.GetEncryptionDesc(d);
         return e != 0 ? e : w.PutEncryptionDesc(&d);
       }},
      {"index data stream, none", zrpeer::kCurrent, "00 00", [](ZrZarnComJob& j) { return j.PutDataStream(nullptr); },
       StreamAgain},
      {"index data stream, two pieces", zrpeer::kCurrent, "02 00 02 00 00 00 02 00 00 00 AB CD 01 00 00 00 EF",
       [](ZrZarnComJob& j) {
         unsigned char key[2] = {0xAB, 0xCD};
         unsigned char data[1] = {0xEF};
         ZrMultipleIndexDataStream stream(1, key, sizeof key);
         // The key given to the constructor is the first piece and this one the second. Each goes
         // out as its length in a double word and its bytes: 02 00 00 00 AB CD, then 01 00 00 00
         // EF.
         stream.Append(data, sizeof data);
         return j.PutDataStream(&stream);
       },
       StreamAgain},
      {"list of double words", zrpeer::kCurrent, "02 00 00 00 01 00 00 00 02 00 00 00",
       [](ZrZarnComJob& j) {
         ZrLList list(4);
         // Inserting at the current count appends, so the values stay in the order 1, 2 that the
         // expected bytes show.
         for (uint32_t v : {1u, 2u}) list.Insert(list.GetCount(), &v);
         return j.PutDataLList(list, kZrTypeDWord);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrLList list(4);
         // The list is read and written with the same element type as in the put; a different one
         // would change the width taken for each entry.
         int e = r.GetDataLList(list, kZrTypeDWord);
         return e != 0 ? e : w.PutDataLList(list, kZrTypeDWord);
       }},
  };
}

}  // namespace

// Each row goes through write, compare, read and write again. Reading back alone would miss a
// mistake made the same way in both directions; the fixed bytes catch that.
TEST(ZarnComJobGolden, BytesByMemberAndVersionReadBackToTheSameBytes) {
  // Declared outside the loop so that the base and its current transaction outlive every partner
  // and codec that uses them.
  TestSession session;
  for (const Golden& row : Table()) {
    TestPartner partner(row.version);
    // Needed before a row runs: the collection rows get their transaction resource through the
    // codec's base.
    partner.SetBase(&session.base);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    // A failed put or read ends the whole table, while a difference in bytes is reported and the
    // walk goes on. Versions are printed in hex, so a failure at version 50 reads "@32".
    ASSERT_EQ(0, row.put(*writer)) << row.member << " @" << std::hex << row.version;
    const Bytes written = Body(writer.get());
    if (!row.bytes.empty()) {
      EXPECT_EQ(row.bytes, Hex(written)) << row.member << " @" << std::hex << row.version;
    }
    std::unique_ptr<ZrZarnComJob> reader(NewReader(written, &partner));
    std::unique_ptr<ZrZarnComJob> again(NewWriter(&partner));
    ASSERT_EQ(0, row.again(*reader, *again)) << row.member << " @" << std::hex << row.version;
    // Nothing may be left over: a read that stops early could otherwise still rewrite matching
    // bytes.
    EXPECT_EQ(0u, reader->GetJob()->length) << row.member;
    // Compared with what was actually written and not with the row's string, so rows without
    // expected bytes are checked here too.
    EXPECT_EQ(Hex(written), Hex(Body(again.get()))) << row.member << " @" << std::hex << row.version;
  }
}

// The date-times of the version information follow its three words.
TEST(ZarnComJobGolden, DictionaryVersionInformationLayout) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ZrDictVersInfo info = VersInfo();
  ASSERT_EQ(0, writer->PutDataDictVersInfo(info));
  // The date-times are written by a codec of their own, so the expected text holds whatever values
  // the constructor left in them.
  std::unique_ptr<ZrZarnComJob> times(NewWriter(&partner));
  times->PutData(&info.time1, kZrTypeDateTime, 1);
  times->PutData(&info.time2, kZrTypeDateTime, 1);
  // The third version word goes out before the second: 0x0101, 0x0303, 0x0202.
  EXPECT_EQ("01 01 03 03 02 02 " + Hex(Body(times.get())), Hex(Body(writer.get())));
}
