// Fixtures of the binary log file tests: a small owning index data stream,
// a loggable with four fixed-width fields and an optional body, another
// with a stream field, and readers of words and headers in file images.
#ifndef LOGTEST_H
#define LOGTEST_H

#include <cstring>
#include <string>
#include <vector>

#include "zrerrcodes.h"
#include "zridxstream.h"
#include "zrlogfil.h"
#include "zrloggable.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

const uint32_t kTestKind = 1234;

// The type manager of the tests' log files.
inline ZrTypeMgr* TestTypeMgr() {
  static ZrTypeMgr manager(5);
  return &manager;
}
const uint32_t kSampleType = 7;
const uint32_t kSampleBodyType = 0x40000002;
const uint32_t kSampleMainLength = 16 + 4 + 4 + 2 + 2 + 4;  // header, fields, trailer

// An owning stream: Append keeps a copy of every value.
class TestStream : public ZrIndexDataStream {
 public:
  TestStream() : ZrIndexDataStream(1) {}
  int Get(void*& data, uint32_t& length, uint32_t index) const override {
    if (index >= values.size()) return ERR_ZR_NOT_ALLOWED;
    data = const_cast<char*>(values[index].data());
    length = static_cast<uint32_t>(values[index].size());
    return 0;
  }
  int Set(MemFile*, uint32_t, uint32_t, uint32_t) override { return ERR_ZR_NOT_IMPLEMENTED; }
  int Set(void*, uint32_t, uint32_t) override { return ERR_ZR_NOT_IMPLEMENTED; }
  int SetLength(uint32_t, uint32_t) override { return ERR_ZR_NOT_IMPLEMENTED; }
  int Append(ZrIndexDataStream*) override { return ERR_ZR_NOT_IMPLEMENTED; }
  int Append(MemFile*, uint32_t, uint32_t) override { return ERR_ZR_NOT_IMPLEMENTED; }
  int Append(void* data, uint32_t length) override {
    values.emplace_back(data != nullptr ? static_cast<const char*>(data) : "", length);
    return 0;
  }
  uint32_t GetCount() const override { return static_cast<uint32_t>(values.size()); }
  ZrIndexDataStream* GetNextDataStream(ZrString*) override { return nullptr; }
  void SetName(ZrString*) override {}
  ZrString* GetName() const override { return nullptr; }
  uint16_t Responsible() const override { return owner_; }

  std::vector<std::string> values;
};

// Fields dword (6), number (7), small (1), word (5); with a body when set.
class SampleLoggable : public ZrBinaryLoggable {
 public:
  SampleLoggable() = default;
  SampleLoggable(uint32_t d, int32_t n, int16_t s, uint16_t w) : dword(d), number(n), small(s), word(w) {}

  uint32_t EntityType() const override { return entityType; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    static ZrBinaryLoggableDesc fields[] = {Field(6, &dword), Field(7, &number), Field(1, &small),
                                            Field(5, &word)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], &fields[2], &fields[3], nullptr};
    static ZrBinaryLoggableDesc* none[] = {nullptr};
    desc = withFields ? list : none;
  }
  void GetMemFile(MemFile*& file, uint32_t& type) override {
    file = body;
    type = bodyType;
  }

  uint32_t entityType = kSampleType;
  bool withFields = true;
  uint32_t dword = 0;
  int32_t number = 0;
  int16_t small = 0;
  uint16_t word = 0;
  MemFile* body = nullptr;
  uint32_t bodyType = 0;
};

// Fields dword (6) and a stream (280).
class StreamLoggable : public ZrBinaryLoggable {
 public:
  uint32_t EntityType() const override { return 9; }
  ZrShellOperation* CreateOperation() override { return nullptr; }
  void GetDesc(ZrBinaryLoggableDesc**& desc) override {
    static ZrBinaryLoggableDesc fields[] = {Field(6, &dword), Field(280, &stream)};
    static ZrBinaryLoggableDesc* list[] = {&fields[0], &fields[1], nullptr};
    desc = list;
  }

  uint32_t dword = 0;
  ZrIndexDataStream* stream = nullptr;
};

// A file opened for reading with a user of its own.
struct LogReader {
  explicit LogReader(const std::string& path, bool timestamps = false)
      : file(1u << 24, kTestKind, TestTypeMgr()) {
    if (timestamps) file.SetUseTimestamps();
    opened = file.Open(path.c_str(), ZR_LOG_READ);
    file.Attach(user);
  }
  ~LogReader() { file.Detach(user); }
  int ReadHeader() { return file.ReadEntityHeader(&header, user); }

  ZrVioLogFile file;
  int opened;
  ZrBinaryLogFileUser* user = nullptr;
  zr_log_entity_header_t header{};
};

inline MemFile* NewBody(const std::string& bytes) {
  MemFile* file = new MemFile(0, 8);
  file->Put(reinterpret_cast<const unsigned char*>(bytes.data()), 0, static_cast<int32_t>(bytes.size()));
  return file;
}

inline std::string BodyText(MemFile& file) {
  std::string text(static_cast<size_t>(file.GetSize()), '\0');
  if (!text.empty()) file.Get(reinterpret_cast<unsigned char*>(&text[0]), 0, file.GetSize());
  return text;
}

inline uint32_t WordAt(const std::string& image, size_t at) {
  return ZrLogGetWord(reinterpret_cast<const unsigned char*>(image.data()) + at);
}

inline void PutWordAt(std::string& image, size_t at, uint32_t value) {
  ZrLogPutWord(reinterpret_cast<unsigned char*>(&image[at]), value);
}

inline zr_log_file_header_t HeaderOf(const std::string& image) {
  zr_log_file_header_t header{};
  ZrLogGetFileHeader(reinterpret_cast<const unsigned char*>(image.data()), header);
  return header;
}

inline std::string HeaderImage(uint32_t kind, uint32_t validEnd, uint32_t closedEnd) {
  std::string image(ZR_LOG_FILE_HEADER_SIZE, '\0');
  ZrLogPutFileHeader(reinterpret_cast<unsigned char*>(&image[0]), {kind, 16, validEnd, closedEnd});
  return image;
}

// An entity image with a correct CRC over bytes 4 to the end.
inline std::string EntityImage(uint32_t type, uint32_t position, const std::string& fields) {
  const uint32_t length = static_cast<uint32_t>(16 + fields.size() + 4);
  std::string image(length, '\0');
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&image[0]);
  ZrLogPutEntityWords(bytes, 0, type, length, position);
  std::memcpy(bytes + 16, fields.data(), fields.size());
  ZrLogPutWord(bytes + length - 4, length);
  ZrLogPutWord(bytes, CalcCheckSum(bytes + 4, length - 4, nullptr));
  return image;
}

inline bool operator==(const zr_log_file_header_t& a, const zr_log_file_header_t& b) {
  return a.kind == b.kind && a.headerSize == b.headerSize && a.validEnd == b.validEnd &&
         a.closedEnd == b.closedEnd;
}

// The largest size of the tests' log files.
const uint32_t kBig = 1u << 24;

// What a reader finds: the dword field of each sample read forwards, and the
// code that ended the walk.
struct Walk {
  std::vector<uint32_t> dwords;
  int end = 0;
  uint32_t stoppedAt = 0;
};

inline Walk ReadForwards(const std::string& path, bool eventLog = false) {
  Walk walk;
  ZrVioLogFile file(kBig, kTestKind, TestTypeMgr());
  if (eventLog) file.SetIsEventLog();
  walk.end = file.Open(path.c_str(), ZR_LOG_READ);
  if (walk.end < 0) return walk;
  ZrBinaryLogFileUser* reader = nullptr;
  file.Attach(reader);
  for (;;) {
    zr_log_entity_header_t header;
    int read = file.ReadEntityHeader(&header, reader);
    if (read != 0) {
      walk.end = read;
      break;
    }
    if ((header.entityType & ZR_LOG_BODY) != 0) {
      file.Skip(reader);
      continue;
    }
    // Fields only: bodies are stepped over as entities of their own.
    SampleLoggable sample;
    sample.entityType = header.entityType;
    int restored = file.Restore(&sample, reader);
    if (restored != 0) {
      walk.end = restored;
      break;
    }
    walk.dwords.push_back(sample.dword);
  }
  walk.stoppedAt = reader->GetPosition();
  file.Detach(reader);
  file.Close();
  return walk;
}

#endif
