// ZrIndexDataStream, the carrier of index keys and data: one value or a list
// of values, each a run of bytes, optionally named and chained to further
// streams. The storage library only declares the abstract stream, so that
// log entities can hold one (field type 280); the kernel's simple and
// multiple streams implement it.
#ifndef ZRIDXSTREAM_H
#define ZRIDXSTREAM_H

#include <cstdint>

class MemFile;
class ZrString;

class ZrIndexDataStream {
 public:
  // A non-zero `owner` makes the stream own the bytes of its values: it
  // copies what it is given and frees its copies.
  explicit ZrIndexDataStream(uint16_t owner) : owner_(owner) {}

  virtual ~ZrIndexDataStream() {}
  // Value `index`; 0 when present.
  virtual int Get(void*& data, uint32_t& length, uint32_t index) const = 0;
  virtual int Set(MemFile* file, uint32_t offset, uint32_t length, uint32_t index) = 0;
  virtual int Set(void* data, uint32_t length, uint32_t index) = 0;
  virtual int SetLength(uint32_t length, uint32_t index) = 0;
  // Links `stream` at the end of this stream's chain.
  virtual int Append(ZrIndexDataStream* stream) = 0;
  virtual int Append(MemFile* file, uint32_t offset, uint32_t length) = 0;
  // Appends a value of `length` bytes (an owning stream keeps a copy); 0 on
  // success.
  virtual int Append(void* data, uint32_t length) = 0;
  virtual uint32_t GetCount() const = 0;
  // Without a name the next stream; with one the first stream after this one
  // whose name equals it; null when there is none.
  virtual ZrIndexDataStream* GetNextDataStream(ZrString* name) = 0;
  virtual void SetName(ZrString* name) = 0;
  virtual ZrString* GetName() const = 0;
  virtual uint16_t Responsible() const = 0;
  // A new stream with the same values; null here.
  virtual ZrIndexDataStream* Copy() { return nullptr; }

  void SetResponsible() { owner_ = 1; }

 protected:
  ZrString* name_ = nullptr;           // borrowed, never freed by the stream
  ZrIndexDataStream* next_ = nullptr;  // next stream of the chain, borrowed
  uint16_t owner_;                     // non-zero: the stream frees its values
};

#endif
