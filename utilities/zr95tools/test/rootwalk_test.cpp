// Tests of the root record walker on data files written in a temporary
// directory with hand-made root records: the elements of each layout in
// their order, the extensions by version, the checksum over the 490 bytes
// from offset 8, differing version words, an unknown layout, a record cut
// short, an internal record not found, and that the file's bytes stay
// unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "storetest.h"
#include "tempdir.h"
#include "zrmemfile.h"
#include "zrrootwalk.h"
#include "zrtypemgr.h"

namespace {

ZrTypeMgr* Types() {
  static ZrTypeMgr manager(5);
  return &manager;
}

// Writes values in stored format 1.
struct RootImage {
  std::string bytes;
  template <typename T>
  RootImage& Put(char type, const T& value) {
    unsigned char image[256];
    uint32_t n = Types()->Store(type, image, &value, 1, 1);
    bytes.append(reinterpret_cast<const char*>(image), n);
    return *this;
  }
  RootImage& U32(uint32_t v) { return Put<uint32_t>(6, v); }
  RootImage& U16(uint16_t v) { return Put<uint16_t>(5, v); }
  RootImage& Text(const char* v) { return Put<ZrString>(11, ZrString(v)); }
  RootImage& Stamp() {
    ZrDateTime t;
    return Put<ZrDateTime>(19, t);
  }
  RootImage& Date() {
    ZrDate d;
    return Put<ZrDate>(12, d);
  }
  RootImage& Surr() { return Put<ZrObjId>(15, ZrObjId(0, 77, 0)); }
  // Padded to 498 bytes, the checksum of bytes 8 .. 497 at offset 4.
  std::string Sealed() {
    std::string all = bytes;
    all.resize(498, '\0');
    uint32_t sum = CalcCheckSum(reinterpret_cast<const unsigned char*>(all.data()) + 8, 490, nullptr);
    for (int i = 0; i < 4; ++i) all[4 + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    return all;
  }
};

// Names and values as the handlers get them, one line each.
class Recorder : public ZrRootWalker {
 public:
  Recorder(ADAM* file) : ZrRootWalker(nullptr, file, Types()) {}
  int HandleInternalRecord(unsigned long record, unsigned short index) override {
    return Add("record " + std::to_string(index) + "=" + std::to_string(record));
  }
  int HandleInternalRecordInfo(unsigned long record, const BlkRecordProperties&, unsigned short) override {
    return Add("info " + std::to_string(record));
  }
  int HandleDBVersion2(unsigned long first, unsigned long second) override {
    return Add("versions " + std::to_string(first) + " " + std::to_string(second));
  }
  int HandleCheckSum(unsigned long, unsigned long) override { return Add("checksum"); }
  int HandleRootElem(const ZrObjId&, const ZrString& name) override { return Add(name.StrGet()); }
  int HandleRootElem(const ZrString& value, const ZrString& name) override {
    return Add(std::string(name.StrGet()) + "=" + value.StrGet());
  }
  int HandleRootElem(const ZrDateTime&, const ZrString& name) override { return Add(name.StrGet()); }
  int HandleRootElem(unsigned short value, const ZrString& name) override {
    return Add(std::string(name.StrGet()) + "=" + std::to_string(value));
  }
  int HandleRootElem(unsigned long value, const ZrString& name) override {
    return Add(std::string(name.StrGet()) + "=" + std::to_string(value));
  }
  int HandleNeededBuild(int major, int minor, int build, int patch) override {
    return Add("build " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
               std::to_string(patch));
  }
  int Add(const std::string& line) {
    lines.push_back(line);
    return 0;
  }
  std::vector<std::string> lines;
};

class RootWalk : public ::testing::Test {
 protected:
  std::string Path() const { return dir / "data.dat"; }

  // A data file whose first record is the payload.
  void Write(const std::string& payload) {
    std::remove(Path().c_str());
    ADAM file;
    BlkCreateParam defaults;
    BlkCreateParam* param = &defaults;
    param->mode = BLK_READ | BLK_WRITE;
    ASSERT_GE(file.Create(Path().c_str(), param, nullptr), 0);
    const uint32_t header = file.GetRecordHeaderSize();
    std::string all = std::string(header, '\0') + payload;
    MemFile image;
    image.SizeSet(static_cast<int32_t>(all.size()));
    image.Put(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<int32_t>(all.size()));
    uint32_t id = 0;
    ASSERT_EQ(BlkMfNew(file.GetBlkh(), id, static_cast<uint32_t>(all.size()), &image, BLK_KIND_USER, nullptr), 0);
    ASSERT_EQ(file.Close(), 0);
  }

  std::vector<std::string> Walk(unsigned long flags = 0) {
    const std::string before = ReadFile(Path());
    ADAM file;
    BlkOpenParam open;
    BlkOpenParam* param = &open;
    param->mode = BLK_READ;
    EXPECT_GE(file.Open(Path().c_str(), param, nullptr), 0);
    Recorder walker(&file);
    result = walker.Walk(flags);
    file.Close();
    EXPECT_EQ(ReadFile(Path()), before);
    return walker.lines;
  }

  // A root of version 2322 (layout 2 with every extension up to it).
  RootImage Current(uint32_t version = 2322) {
    RootImage root;
    root.U32(version).U32(0).Surr().U32(version).U32(version);
    root.U32(11).U32(12).U32(13).Stamp().Stamp().Stamp();
    root.U16(1).U16(2).U16(3).U16(4).Text("dict").Text("server").Text("parent");
    root.U16(5).Stamp().U32(14).U32(15).U32(0x95100093).U32(16).U32(17).Stamp().U16(1);
    return root;
  }

  TempDir dir;
  int result = 0;
};

const std::vector<std::string> kCurrent = {
    "record 0=1", "Surr", "compat_vers=2322", "record 1=11", "record 2=12", "record 3=13", "id_stamp", "dict_stamp",
    "parent_stamp", "dbprops=1", "l_version=2", "i_version=3", "revisionversion=4", "DictionaryName=dict",
    "DictionaryServer=server", "ParentName=parent", "TypeMgrVersion=5", "DictModStamp", "record 4=14", "record 5=15",
    "build 9.5.16.147", "record 6=16", "record 7=17", "ModStamp", "Convert2DupTree=1"};

}  // namespace

TEST_F(RootWalk, Version2322WithEveryExtensionAndItsChecksum) {
  Write(Current().Sealed());
  EXPECT_EQ(Walk(), kCurrent);
  EXPECT_EQ(result, 0);
  // One byte changed among the 490 from offset 8.
  std::string payload = Current().Sealed();
  payload[400] = 'x';
  Write(payload);
  std::vector<std::string> expected = kCurrent;
  expected.push_back("checksum");
  EXPECT_EQ(Walk(), expected);
}

TEST_F(RootWalk, Version9HasLayoutOne) {
  RootImage root;
  root.U32(9).Surr().U32(9).U32(0).Date();
  root.U32(21).Text("dict").Text("server").U16(1).U16(2).U16(3).U16(4).Stamp().Stamp().Stamp().Text("parent");
  Write(root.Sealed());
  EXPECT_EQ(Walk(), (std::vector<std::string>{"record 0=1", "Surr", "record 1=21", "DictionaryName=dict",
                                              "DictionaryServer=server", "dbprops=1", "m_version=2", "i_version=3",
                                              "revisionversion=4", "id_stamp", "dict_stamp", "parent_stamp",
                                              "ParentName=parent"}));
  EXPECT_EQ(result, 0);
}

TEST_F(RootWalk, DifferingVersionsUnknownLayoutsAndShortRecords) {
  // Two version words below 2326: the difference is reported and layout 2
  // decodes the rest (no compatibility version).
  RootImage root;
  root.U32(2000).Surr().U32(2100);
  root.U32(11).U32(12).U32(13).Stamp().Stamp().Stamp();
  root.U16(1).U16(2).U16(3).U16(4).Text("d").Text("s").Text("p").U16(5).Stamp();
  Write(root.Sealed());
  std::vector<std::string> lines = Walk();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "versions 2000 2100");
  EXPECT_EQ(lines[3], "record 1=11");
  EXPECT_EQ(lines.back(), "DictModStamp");
  EXPECT_EQ(result, 0);
  // Both versions 2326 or more: an unknown layout.
  RootImage later;
  later.U32(2330).U32(0).Surr().U32(2330).U32(2330);
  Write(later.Sealed());
  Walk();
  EXPECT_EQ(result, -2601);
  // A string whose length passes the end of the record: a read error, not
  // a read beyond the bytes.
  RootImage cut = Current();
  std::string payload = cut.bytes.substr(0, 70);
  payload += std::string("\xF0\x7F", 2);
  Write(payload);
  Walk();
  EXPECT_LT(result, 0);
}

// A layout not known still has its extensions read by the second version
// word, then gives -2601 without a checksum comparison, also when the
// internal records it names are found.
TEST_F(RootWalk, UnknownLayoutReadsTheExtensionsAndComparesNoChecksum) {
  RootImage later;
  later.U32(2330).U32(0).Surr().U32(2330).U32(2330);
  // The internal records 4 to 7 are the root record itself.
  later.U16(5).Stamp().U32(1).U32(1).U32(0x95100093).U32(1).U32(1).Stamp().U16(1);
  std::string payload = later.bytes;
  payload.resize(498, '\0');  // stored checksum 0: not the bytes' own
  Write(payload);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"record 0=1", "Surr", "compat_vers=2330", "TypeMgrVersion=5",
                                              "DictModStamp", "record 4=1", "record 5=1", "build 9.5.16.147",
                                              "record 6=1", "record 7=1", "ModStamp", "Convert2DupTree=1"}));
  EXPECT_EQ(result, -2601);
  std::vector<std::string> lines = Walk(0x2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info 1"), 5) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "checksum"), 0);
  EXPECT_EQ(result, -2601);
}

TEST_F(RootWalk, InternalRecordsAreLookedUpWithFlag2) {
  Write(Current().Sealed());
  std::vector<std::string> lines = Walk(0x2);
  EXPECT_EQ(lines[1], "info 1");
  // The root's internal records 11 .. 17 do not exist in this file.
  EXPECT_LT(result, 0);
}

// A root whose internal records are all found but one: the lookup that
// failed is the walk's answer wherever that record stands among the seven,
// also when records found after it answer 0.
TEST_F(RootWalk, AnInternalRecordNotFoundIsTheAnswerWhereverItStands) {
  for (int missing = 1; missing <= 7; ++missing) {
    uint32_t records[8] = {0, 1, 1, 1, 1, 1, 1, 1};
    records[missing] = 99;  // no record of the file
    RootImage root;
    root.U32(2322).U32(0).Surr().U32(2322).U32(2322);
    root.U32(records[1]).U32(records[2]).U32(records[3]).Stamp().Stamp().Stamp();
    root.U16(1).U16(2).U16(3).U16(4).Text("dict").Text("server").Text("parent");
    root.U16(5).Stamp().U32(records[4]).U32(records[5]).U32(0x95100093).U32(records[6]).U32(records[7]).Stamp().U16(1);
    Write(root.Sealed());
    std::vector<std::string> lines = Walk(0x2);
    // The root itself and the six internal records found.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info 1"), 7) << missing;
    EXPECT_LT(result, 0) << "internal record " << missing << " missing";
  }
}
