// The type manager's access to the conversions of ZrBlob, which are not
// public: blobs from printed numbers, texts, strings and length-prefixed
// images, and the bytes read back as numbers.
#ifndef ZRBLOBCONV_H
#define ZRBLOBCONV_H

#include "zrblob.h"

struct ZrBlobConversions {
  static ZrBlob FromInt(int value) { return ZrBlob(value); }
  static ZrBlob FromShort(short value) { return ZrBlob(value); }
  static ZrBlob FromUnsignedLong(unsigned long value) { return ZrBlob(value); }
  static ZrBlob FromDouble(double value) { return ZrBlob(value); }
  static ZrBlob FromText(const char* text) { return ZrBlob(text); }
  static ZrBlob FromString(const ZrString& s) { return ZrBlob(s); }
  // A 32-bit length (format 1), then that many bytes; a negative length
  // makes the blob null.
  static void SetFromImage(ZrBlob& blob, const char* image) { blob = image; }
  static int ToInt(const ZrBlob& blob) { return static_cast<int>(blob); }
  static short ToShort(const ZrBlob& blob) { return static_cast<short>(blob); }
  static long ToLong(const ZrBlob& blob) { return static_cast<long>(blob); }
  static double ToDouble(const ZrBlob& blob) { return static_cast<double>(blob); }
};

#endif
