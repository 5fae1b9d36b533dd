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

#include "codectest.h"
#include "zrclientid.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrrawbuffer.h"
#include "zrstring.h"
#include "zrvarray.h"
#include "zrwatch.h"

using namespace codectest;

namespace {

// The stored image of a string: L = characters + 4, code set, language, the
// characters, 00 FF.
std::string StrHex(const char* text) {
  const ZrString value(text);
  char head[32];
  const unsigned length = static_cast<unsigned>(std::string(text).size());
  std::snprintf(head, sizeof head, "%02X %02X %02X %02X", (length + 4) & 0xFF, (length + 4) >> 8,
                value.GetCodeSet(), value.GetLanguage());
  std::string hex = head;
  for (const char* c = text; *c != '\0'; ++c) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", static_cast<unsigned char>(*c));
    hex += byte;
  }
  return hex + " 00 FF";
}

ZrWatchSpec Watch() {
  ZrWatchSpec watch;
  watch.watchMode = 0x1;
  watch.depthMode = DEEP;
  watch.watched = ZrRef(ZrObjId(9, 0x11223344, 0x55), 3, ZrClassId(0x21, 1));
  return watch;
}

ZrDictVersInfo VersInfo() {
  ZrDictVersInfo info;
  info.version1 = 0x0101;
  info.version2 = 0x0202;
  info.version3 = 0x0303;
  return info;
}

using Put = std::function<int(ZrZarnComJob&)>;
// Reads what Put wrote and writes it again into the second codec.
using Again = std::function<int(ZrZarnComJob& reader, ZrZarnComJob& writer)>;

struct Golden {
  const char* member;
  uint16_t version;
  std::string bytes;
  Put put;
  Again again;
};

std::vector<Golden> Table() {
  const std::string ref = "09 00 00 00 44 33 22 11 55 00 03 00 21 00";
  return {
      {"string, empty", zrpeer::kCurrent, StrHex(""),
       [](ZrZarnComJob& j) { ZrString s; return j.PutData(&s, kZrTypeString, 1); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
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
         ZrLockSpec* lock = nullptr;
         ZrWatchSpec* watch = &spec;
         int e = r.GetData(lock, watch);
         return e != 0 ? e : w.PutData(lock, watch);
       }},
      {"watch spec", 0x604, "01 00 03 00 44 33 22 11", [](ZrZarnComJob& j) { return j.PutData(Watch()); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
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
         ZrClientId c;
         int e = r.GetDataCID(c);
         return e != 0 ? e : w.PutDataCID(c);
       }},
      {"client id", 53, "1F 00 00 00", [](ZrZarnComJob& j) { return j.PutDataCID(ZrClientId(0x0A, 0x1F)); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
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
         ZrDictVersInfo i;
         int e = r.GetDataDictVersInfo(i);
         return e != 0 ? e : w.PutDataDictVersInfo(i);
       }},
      {"raw buffer", zrpeer::kCurrent, "02 00 00 00 AB CD",
       [](ZrZarnComJob& j) {
         unsigned char b[2] = {0xAB, 0xCD};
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
         ZrEncryptionKey k;
         int e = r.GetEncryptionKey(k);
         return e != 0 ? e : w.PutEncryptionKey(k);
       }},
      {"encryption description, absent", zrpeer::kCurrent, "00",
       [](ZrZarnComJob& j) { return j.PutEncryptionDesc(nullptr); },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrEncryptionDesc d;
         int e = r.GetEncryptionDesc(d);
         return e != 0 ? e : w.PutEncryptionDesc(d.GetModule().IsEmpty() ? nullptr : &d);
       }},
      {"encryption description, one", zrpeer::kCurrent,
       "01 " + StrHex("m") + " " + StrHex("t") + " 01 00 00 00 01 00 00 00 42 00 01 00 00",
       [](ZrZarnComJob& j) {
         ZrEncryptionDesc d("m", "t", "B", 1, nullptr);
         d.SetFlags(1);
         return j.PutEncryptionDesc(&d);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrEncryptionDesc d;
         int e = r.GetEncryptionDesc(d);
         return e != 0 ? e : w.PutEncryptionDesc(&d);
       }},
      {"list of double words", zrpeer::kCurrent, "02 00 00 00 01 00 00 00 02 00 00 00",
       [](ZrZarnComJob& j) {
         ZrLList list(4);
         for (uint32_t v : {1u, 2u}) list.Insert(list.GetCount(), &v);
         return j.PutDataLList(list, kZrTypeDWord);
       },
       [](ZrZarnComJob& r, ZrZarnComJob& w) {
         ZrLList list(4);
         int e = r.GetDataLList(list, kZrTypeDWord);
         return e != 0 ? e : w.PutDataLList(list, kZrTypeDWord);
       }},
  };
}

}  // namespace

TEST(ZarnComJobGolden, BytesByMemberAndVersionReadBackToTheSameBytes) {
  for (const Golden& row : Table()) {
    TestPartner partner(row.version);
    std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
    ASSERT_EQ(0, row.put(*writer)) << row.member << " @" << std::hex << row.version;
    const Bytes written = Body(writer.get());
    if (!row.bytes.empty()) {
      EXPECT_EQ(row.bytes, Hex(written)) << row.member << " @" << std::hex << row.version;
    }
    std::unique_ptr<ZrZarnComJob> reader(NewReader(written, &partner));
    std::unique_ptr<ZrZarnComJob> again(NewWriter(&partner));
    ASSERT_EQ(0, row.again(*reader, *again)) << row.member << " @" << std::hex << row.version;
    EXPECT_EQ(0u, reader->GetJob()->length) << row.member;
    EXPECT_EQ(Hex(written), Hex(Body(again.get()))) << row.member << " @" << std::hex << row.version;
  }
}

// The date-times of the version information follow its three words.
TEST(ZarnComJobGolden, DictionaryVersionInformationLayout) {
  TestPartner partner(zrpeer::kCurrent);
  std::unique_ptr<ZrZarnComJob> writer(NewWriter(&partner));
  ZrDictVersInfo info = VersInfo();
  ASSERT_EQ(0, writer->PutDataDictVersInfo(info));
  std::unique_ptr<ZrZarnComJob> times(NewWriter(&partner));
  times->PutData(&info.time1, kZrTypeDateTime, 1);
  times->PutData(&info.time2, kZrTypeDateTime, 1);
  EXPECT_EQ("01 01 03 03 02 02 " + Hex(Body(times.get())), Hex(Body(writer.get())));
}
