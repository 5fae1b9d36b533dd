// The kernel query as a stream of numbered operations in a byte queue:
// ZrBasicQuery, the base of every query object, and ZrQuery, which writes
// and reads the stream (member comparisons, full-text arguments, sort
// members, sub-queries, constants, boolean operators and brackets; layout
// in zrqformat.h), chains the sub-queries it names and converts an infix
// stream into prefix order. Streams from peers are read bounded: every
// record length is checked against its fixed fields and the bytes left.
#ifndef ZRQUERY_H
#define ZRQUERY_H

#include <cstdint>

#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrqformat.h"
#include "zrstring.h"

class ZrBase;
class ZrClassIdentifier;
class ZrGenericQuery;
class ZrMetaClass;
class ZrMetaPersClass;
class ZrMetaTypeHandle;
class ZrObject;
class ZrOnDemand;
class ZrParameterSet;
class ZrQTree;
class ZrQuery;
class ZrEmbeddedOql;

enum ZrQueryType : int32_t { ZrInfixQuery = 0, ZrPrefixQuery = 1 };
enum ZrSortOp : int32_t { ZrAscending = 0, ZrDescending = 1 };

class ZrBasicQuery {
 public:
  ZrBasicQuery() = default;
  // Destroys the held query and its chain.
  virtual ~ZrBasicQuery();
  // The ZrQuery to run.
  virtual int GetQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId) = 0;
  virtual ZrBasicQuery* cast2ZrBasicQuery() { return this; }
  virtual ZrQuery* cast2ZrQuery() { return nullptr; }
  virtual ZrGenericQuery* cast2ZrGenericQuery() { return nullptr; }
  virtual ZrEmbeddedOql* cast2ZrEmbeddedOql() { return nullptr; }

  // -2013 when another base (or none) is given while one is set.
  int SetBase(ZrBase* base);
  ZrBase* GetBase() const { return base_; }
  // Hands the held query (GetQuery first when none is held) to the caller.
  int GiveQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId);

 protected:
  ZrBasicQuery(const ZrBasicQuery&) = delete;
  ZrBasicQuery& operator=(const ZrBasicQuery&) = delete;
  void DestroyQuery();

  ZrQuery* held_ = nullptr;  // owned with its chain
  ZrBase* base_ = nullptr;   // not owned
};

class ZrQuery : public ZrBasicQuery {
 public:
  // `id` 0 gives the query a process-wide serial number of its own.
  ZrQuery(ZrQueryType type, uint32_t id);
  ZrQuery(ZrBase* base, ZrQueryType type, uint32_t id);
  // The stream, flags, states and cached class of `other`, not its chain.
  explicit ZrQuery(ZrQuery* other);
  // The chain is not destroyed (FreeSubQueries).
  ~ZrQuery() override;

  int GetQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId) override;
  ZrQuery* cast2ZrQuery() override { return this; }
  virtual const ZrClassIdentifier& GetClassIdentifier() const;

  // ---- Housekeeping.
  int IsEmpty() const { return stream_.GetSize() == 0 ? 1 : 0; }
  // The next read starts at the first byte; a state between operations
  // becomes "nothing read yet", a due operation's state is kept.
  void Rewind();
  void Clear();
  void SetNext(const ZrQuery* next);
  void FreeSubQueries();
  ZrQuery* GetNext() const { return next_; }
  uint32_t GetId() const { return id_; }
  uint32_t GetFlags() const { return flags_; }
  // For the client/server layer, which ships the flags with the stream.
  void SetFlags(uint32_t flags) { flags_ = flags; }
  int IsPrefix() const { return (flags_ & kZrQueryPrefix) != 0 ? 1 : 0; }
  uint16_t GetReadState() const { return readState_; }
  // Whether every byte of the stream has been read.
  int AtEnd() const { return readPos_ >= static_cast<uint32_t>(stream_.GetSize()) ? 1 : 0; }
  // The stream itself (the client/server layer writes and reads it whole).
  MemQueue* GetStream() { return &stream_; }

  ZrMetaTypeHandle* GetMetaTypeHandle();
  ZrMetaPersClass* GetMetaType();
  const ZrClassId& GetClassId();

  // ---- Writers: 0 or an error; queue errors give -2103 (no memory) or
  // -2101. On an infix query an operand after an operand or a close
  // bracket gets an AND written before it.
  int SetConstant(unsigned short value);
  int SetBoolOp(unsigned char op);
  int OpenBracket();
  int CloseBracket();
  int PutMember(const ZrClassId& classId, unsigned short member, char type, unsigned short count,
                const void* value, unsigned short compare, uint32_t quantCount, unsigned short quantMode);
  int PutMember(const ZrClassIdentifier& cls, unsigned short member, char type, unsigned short count,
                const void* value, unsigned short compare, uint32_t quantCount, unsigned short quantMode);
  int PutArgument(const ZrClassId& classId, unsigned short member, const ZrString& text,
                  const ZrParameterSet* options);
  int PutArgument(const ZrClassIdentifier& cls, unsigned short member, const ZrString& text,
                  const ZrParameterSet* options);
  int PutSortMember(const ZrClassId& classId, unsigned short member, char type, unsigned short count,
                    ZrSortOp order, short lengthUsed, short maxLength, unsigned short options);
  int PutSortMember(const ZrClassIdentifier& cls, unsigned short member, char type, unsigned short count,
                    ZrSortOp order, short lengthUsed, short maxLength, unsigned short options);
  // More than one element: -2999.
  int PutObjId(const ZrClassId& classId, unsigned short member, unsigned short count, const ZrObject* object,
               uint32_t quantCount, unsigned short quantMode);
  int PutObjId(const ZrClassIdentifier& cls, unsigned short member, unsigned short count,
               const ZrObject* object, uint32_t quantCount, unsigned short quantMode);
  int PutObjId(const ZrClassId& classId, unsigned short member, unsigned short count, const ZrOnDemand& ref,
               uint32_t quantCount, unsigned short quantMode);
  int PutObjId(const ZrClassIdentifier& cls, unsigned short member, unsigned short count, const ZrOnDemand& ref,
               uint32_t quantCount, unsigned short quantMode);
  int PutSubQuery(const ZrClassId& classId, unsigned short member, ZrQuery* sub, uint32_t quantCount,
                  unsigned short quantMode, const ZrClassId* subClass);
  int PutSubQuery(const ZrClassIdentifier& cls, unsigned short member, ZrQuery* sub, uint32_t quantCount,
                  unsigned short quantMode, const ZrClassId* subClass);
  // The writes of the typed queries of the kernel's own classes: one value
  // compared with one member (no quantifier), and a member as a sort
  // member over its whole length.
  int PutValue(const ZrClassId& classId, unsigned short member, char type, const void* value,
               unsigned short compare);
  int PutSortBy(const ZrClassId& classId, unsigned short member, char type, ZrSortOp order);
  // Combines `other` into this query; -2002 for a prefix and an infix one.
  int Add(unsigned char op, ZrQuery* other);

  // ---- Readers. A reader in the wrong read state gives -2998 and reads
  // nothing; a short or malformed record gives -2102, a read error -2101.
  int NextOperation(ZrOpId& op);
  int GetConstant(unsigned short& value);
  int GetBoolOp(unsigned char& op);
  // *value is a new copy of the value image (free it with delete[] as
  // unsigned char), null when the value length is 0.
  int GetMember(ZrClassId& classId, unsigned short& member, char& type, unsigned short& count, void** value,
                unsigned short& compare, uint32_t& quantCount, unsigned short& quantMode);
  int GetSortMember(ZrClassId& classId, unsigned short& member, char& type, unsigned short& count,
                    ZrSortOp& order, short& lengthUsed, short& maxLength, unsigned short& options);
  // A non-zero identifier is looked up along the chain from this query;
  // -2099 when no query of the chain has it.
  int GetSubQuery(ZrClassId& subClass, ZrClassId& memberClass, unsigned short& member, ZrQuery*& sub,
                  uint32_t& quantCount, unsigned short& quantMode);
  // The option pairs are appended to *options, made when it is null.
  int GetArgument(ZrClassId& classId, unsigned short& member, ZrString& text, ZrParameterSet*& options);
  // The whole record of a due operand (id 2 with its value length and
  // value) in a new buffer (delete[]), and the write of an id with such
  // bytes.
  int GetRawOperand(unsigned char*& bytes, uint32_t& length);
  // The value length of the last member record read.
  uint32_t GetLastValueLength() const { return lastValueLength_; }
  int PutRawOperand(const unsigned char* bytes, uint32_t length, ZrOpId id);

  // ---- Conversion and the condition tree.
  // Converts this infix query into `target`, an empty prefix query.
  int Convert2Prefix(ZrQuery* target);
  // Builds the condition tree of the query for `base` and the class
  // `meta`, converting an infix stream first; frees what the conversion
  // made. treeFlags receives the number of sort members.
  int ConvertToQTree(ZrBase* base, ZrMetaClass* meta, unsigned short& treeFlags, ZrQTree*& tree);

 protected:
  // The id check of an infix query and the id's write (with an inserted
  // AND in the same write).
  int WriteId(ZrOpId id);
  int Write(const void* bytes, uint32_t length);
  int Read(void* bytes, uint32_t length);
  // Reads the whole record of the due operation into `record`.
  int ReadRecord(ZrOpId id, MemFile& record, uint32_t& length);
  // The same for the reader of operation `id`, which must be due.
  int ReadDue(ZrOpId id, MemFile& record, const unsigned char*& bytes, uint32_t& total);
  int ResolveClass(const ZrClassIdentifier& cls, ZrClassId& out);
  // A reference comparison; a reference of another base than the query's
  // takes the number under which the query's base knows that base.
  int PutReference(const ZrClassId& classId, unsigned short member, unsigned short count, ZrRef ref,
                   ZrBase* owner, uint32_t quantCount, unsigned short quantMode);
  class ZrTypeMgr* TypeMgr() const;

 protected:
  void Init(ZrQueryType type, uint32_t id);

  MemQueue stream_;
  uint32_t readPos_ = 0;  // the next byte to read; the queue's own head is not used
  uint32_t flags_ = 0;
  int32_t lastId_ = 0;
  uint16_t readState_ = 1;
  uint16_t brackets_ = 0;
  uint16_t implicitTrue_ = 0;
  uint32_t lastValueLength_ = 0;  // the end of a stream without operands was read as 9
  MemFile valueBuffer_;
  uint32_t id_ = 0;
  ZrQuery* next_ = nullptr;  // the chain; not owned
  ZrMetaTypeHandle* handle_ = nullptr;
  ZrClassId classId_;

 private:
  // Copies go through ZrQuery(ZrQuery*); this one stops with an assertion.
  ZrQuery(const ZrQuery&);
};

// Releases the conversion stack and list (their queries are not destroyed).
void ClearQueryQueueStack();

#endif
