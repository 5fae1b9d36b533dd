// Images of the binary log file format: the file header, the words of an
// entity header and the 7-byte time stamp, each written byte by byte
// little-endian through the foundation's stored-image primitives; and the
// null and current time stamps.
#include "zrlogformat.h"

#include "zrimage.h"
#include "zrsystem.h"

namespace {

// The null parts are the lowest values of their types, outside the range of a calendar or clock
// part, so a real stamp cannot be taken for the null one.
const int16_t kNullYear = -32768;  // 0x8000
const int8_t kNullPart = -128;     // 0x80

}  // namespace

ZrLogTimeStamp ZrLogTimeStamp::Null() {
  return ZrLogTimeStamp{kNullYear, kNullPart, kNullPart, kNullPart, kNullPart, kNullPart};
}

// Date and time come from two separate calls. Month, day, hour, minute and second stay far below
// 127, so narrowing them to int8_t keeps their values.
ZrLogTimeStamp ZrLogTimeStamp::Now() {
  bdate date;
  btime time;
  bksgetdate(&date);
  bksgettime(&time);
  return ZrLogTimeStamp{date.year,
                        static_cast<int8_t>(date.month),
                        static_cast<int8_t>(date.day),
                        static_cast<int8_t>(time.hour),
                        static_cast<int8_t>(time.minute),
                        static_cast<int8_t>(time.second)};
}

// All six parts must hold their null value; a stamp with only some of them null does not count as
// null.
bool ZrLogTimeStamp::IsNull() const { return *this == Null(); }

bool ZrLogTimeStamp::operator==(const ZrLogTimeStamp& other) const {
  return year == other.year && month == other.month && day == other.day && hour == other.hour &&
         minute == other.minute && second == other.second;
}

// The primitive takes the destination first. A value of 0x01020304 is stored as the bytes 04 03 02
// 01, whatever the alignment of the image.
void ZrLogPutWord(unsigned char* image, uint32_t value) {
  LongStore(image, &value, kZrFormatNative, 1);
}

// The same primitive as in ZrLogPutWord with the sides exchanged, so what one writes the other
// reads back unchanged.
uint32_t ZrLogGetWord(const unsigned char* image) {
  uint32_t value = 0;
  LongStore(&value, image, kZrFormatNative, 1);
  return value;
}

void ZrLogPutFileHeader(unsigned char* image, const zr_log_file_header_t& header) {
  ZrLogPutWord(image + ZR_LOG_OFF_KIND, header.kind);
  ZrLogPutWord(image + ZR_LOG_OFF_HEADER_SIZE, header.headerSize);
  ZrLogPutWord(image + ZR_LOG_OFF_VALID_END, header.validEnd);
  ZrLogPutWord(image + ZR_LOG_OFF_CLOSED_END, header.closedEnd);
}

// The words are taken as they stand: kind, sizes and ends are not judged here, which leaves that
// to the caller.
void ZrLogGetFileHeader(const unsigned char* image, zr_log_file_header_t& header) {
  header.kind = ZrLogGetWord(image + ZR_LOG_OFF_KIND);
  header.headerSize = ZrLogGetWord(image + ZR_LOG_OFF_HEADER_SIZE);
  header.validEnd = ZrLogGetWord(image + ZR_LOG_OFF_VALID_END);
  header.closedEnd = ZrLogGetWord(image + ZR_LOG_OFF_CLOSED_END);
}

// Writes the four words and nothing else. The checksum is the caller's, not computed here, and the
// entity's time stamp goes through ZrLogPutStamp.
void ZrLogPutEntityWords(unsigned char* image, uint32_t checkSum, uint32_t entityType,
                         uint32_t length, uint32_t position) {
  ZrLogPutWord(image + ZR_LOG_ENT_OFF_CHECKSUM, checkSum);
  ZrLogPutWord(image + ZR_LOG_ENT_OFF_TYPE, entityType);
  ZrLogPutWord(image + ZR_LOG_ENT_OFF_LENGTH, length);
  ZrLogPutWord(image + ZR_LOG_ENT_OFF_POSITION, position);
}

// Sets four members; whatever else the header holds keeps its value.
void ZrLogGetEntityWords(const unsigned char* image, zr_log_entity_header_t& header) {
  header.checkSum = ZrLogGetWord(image + ZR_LOG_ENT_OFF_CHECKSUM);
  header.entityType = ZrLogGetWord(image + ZR_LOG_ENT_OFF_TYPE);
  header.length = ZrLogGetWord(image + ZR_LOG_ENT_OFF_LENGTH);
  header.position = ZrLogGetWord(image + ZR_LOG_ENT_OFF_POSITION);
}

// The year takes two bytes and the five other parts one each, which makes the 7 bytes of the
// stamp. A null part of -128 is stored as 0x80.
void ZrLogPutStamp(unsigned char* image, const ZrLogTimeStamp& stamp) {
  ShortStore(image + ZR_LOG_STAMP_OFF_YEAR, &stamp.year, kZrFormatNative, 1);
  image[ZR_LOG_STAMP_OFF_MONTH] = static_cast<unsigned char>(stamp.month);
  image[ZR_LOG_STAMP_OFF_DAY] = static_cast<unsigned char>(stamp.day);
  image[ZR_LOG_STAMP_OFF_HOUR] = static_cast<unsigned char>(stamp.hour);
  image[ZR_LOG_STAMP_OFF_MINUTE] = static_cast<unsigned char>(stamp.minute);
  image[ZR_LOG_STAMP_OFF_SECOND] = static_cast<unsigned char>(stamp.second);
}

// The cast back to int8_t restores the sign: a byte of 0x80 becomes -128 again, so a null stamp
// that was written still answers IsNull() after reading.
void ZrLogGetStamp(const unsigned char* image, ZrLogTimeStamp& stamp) {
  ShortStore(&stamp.year, image + ZR_LOG_STAMP_OFF_YEAR, kZrFormatNative, 1);
  stamp.month = static_cast<int8_t>(image[ZR_LOG_STAMP_OFF_MONTH]);
  stamp.day = static_cast<int8_t>(image[ZR_LOG_STAMP_OFF_DAY]);
  stamp.hour = static_cast<int8_t>(image[ZR_LOG_STAMP_OFF_HOUR]);
  stamp.minute = static_cast<int8_t>(image[ZR_LOG_STAMP_OFF_MINUTE]);
  stamp.second = static_cast<int8_t>(image[ZR_LOG_STAMP_OFF_SECOND]);
}
