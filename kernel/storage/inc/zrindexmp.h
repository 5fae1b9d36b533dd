// The index member paths as the class descriptions hold and make them: the
// base ZrIndexMP with the class it walks, its parent, the index entry that
// built it, its member and its logical index number, and the four kinds of
// step a member makes (typed value, reference, embedded class, full text).
// The compound path holds component paths, a class path the sub-path
// inside its embedded class. Each path turns an object buffer into its part
// of the object's key image and keeps its index up to date by comparing
// the old and the new part (zrindexobj.cpp holds the bucket's entry points).
//
// Key image: for every path of the class that is not explicit, in the
// order of the class's path set:
//
// | path                                  | part                                   |
// |---------------------------------------|----------------------------------------|
// | type or reference path, single member | one key of key-length bytes            |
// | type or reference path, container     | 4-byte count, then that many keys      |
// | class path                            | container: 4-byte count; then per      |
// |                                       | element the sub-path's part            |
// | compound path                         | the components' parts in order         |
// | full-text path                        | 8 bytes: digest words w0, w1           |
// | explicit path                         | nothing                                |
//
// Keys are in index form 193 (compared through a code set) or 161.
#ifndef ZRINDEXMP_H
#define ZRINDEXMP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zrdicset.h"
#include "zrmemberpath.h"
#include "zrobject.h"

class MemFile;
class ZrBase;
class ZrBucket;
class ZrBuffer;
class ZrClassBuffer;
class ZrIdxEntry;
class ZrIndexClassMP;
class ZrIndexDataStream;
class ZrIndexMemberMP;
class ZrLocalBucket;
class ZrMemberParam;
class ZrSecRef;
class ZrTypeMgr;
struct ZrSrchSpec;
class ZrIndexCompoundMP;
class ZrIndexKeyExtractor;
class ZrParameterSet;
class ZrIndexFulltextMP;
class ZrIndexRefMP;
class ZrIndexTypeMP;
class ZrMember;
class ZrMemberPath;
class ZrMetaPersClass;
class ZrMetaClass;
class ZrMetaTypeHandle;
class ZrPersClassBuffer;
class ZrTransactionResource;

// Index forms of keys, and the compare result that flags a change.
const unsigned char ZR_KEY_FORM_CODESET = 193;
const unsigned char ZR_KEY_FORM_PLAIN = 161;
const int ZR_INDEX_KEY_CHANGED = 12345;
// Bytes of a full-text path's part of the key image.
const uint32_t ZR_FULLTEXT_DIGEST_SIZE = 8;

// A key image and the position at which the next part is read or written.
class ZrKeyImage {
 public:
  explicit ZrKeyImage(MemFile* file) : file_(file) {}
  MemFile* File() const { return file_; }
  uint32_t Position() const { return position_; }
  void Rewind() { position_ = 0; }
  void Seek(uint32_t position) { position_ = position; }
  // Writes n bytes at the position and moves behind them; -2030 when the
  // image cannot grow.
  int Write(const void* bytes, uint32_t n);
  // The address of n bytes at the position, moved behind them; null (the
  // position unchanged) when the image holds fewer.
  const unsigned char* Read(uint32_t n);
  // The address of n bytes at `at` without moving; null when fewer.
  const unsigned char* At(uint32_t at, uint32_t n) const;
  // Reads a 4-byte count; -2016 when the image holds none.
  int ReadCount(uint32_t& count);

 private:
  MemFile* file_;
  uint32_t position_ = 0;
};

class ZrIndexMP : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;

  ZrIndexMP(ZrMetaClass* desc, ZrIndexMP* parent, unsigned long accessPath);
  ~ZrIndexMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  // ---- Virtual operations after those of ZrObject, in slot order. The
  // base answers -2999 (null from the casts).
  // A copy of the path with a new parent (its components and sub-path
  // copied with it); null without memory.
  virtual ZrIndexMP* Clone(ZrIndexMP* parent) = 0;
  // Binds the path to class `desc` and `member` (null: the path's own).
  // A member path still to find its member by name (member flag 0x2)
  // looks the member's name up in the class and its bases.
  virtual int Link(ZrMetaClass* desc, ZrMember* member);
  virtual int SetKeyLength(uint32_t length);
  // The basic type of the key (100 when it is not a basic value).
  virtual char GetTypeId();
  virtual ZrMember* GetMember();
  virtual int GetName(ZrString& name);
  // Makes sure the index is open, creating it when it does not exist.
  virtual int Prepare(ZrBase* base, ZrLocalBucket* bucket);
  // Copies the key of index `indexNumber` to `output` (which advances while
  // `remaining` shrinks), from `buffer` or, without one, from the image.
  virtual int GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining,
                          unsigned char*& output, ZrBuffer* buffer, ZrKeyImage* image);
  // Appends the path's part of the key image.
  virtual int WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image);
  // Appends the part and, unless `imageOnly`, inserts the keys.
  virtual int Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
                     unsigned short imageOnly);
  // Writes the new part, compares it with the old one and changes the
  // index; with `compareOnly` a change answers 12345 and nothing changes.
  virtual int Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage,
                     ZrKeyImage& newImage, const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly);
  // Deletes the keys read from the old image (only skips them when
  // `imageOnly`).
  virtual int Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
                     unsigned short imageOnly);
  virtual int BuildKeyStream(ZrObject* object, ZrIndexDataStream*& stream, const ZrParameterSet* parameters);
  virtual int BuildKeyStream(ZrBuffer* buffer, ZrIndexDataStream*& stream, const ZrParameterSet* parameters);
  virtual int InsertStream(ZrTransactionResource* resource, ZrIndexDataStream* stream, const ZrSecRef& ref);
  virtual int DeleteStream(ZrTransactionResource* resource, const ZrSecRef& ref);
  // Removes the object's entry stored under `key` (the key of its stored
  // image); a path whose index removes by reference alone ignores the key.
  virtual int RemoveStream(ZrTransactionResource* resource, ZrIndexDataStream* key, const ZrSecRef& ref);
  // Whether RemoveStream needs the object's key.
  virtual bool RemovesByKey() const { return false; }
  // The key difference of the container parts at both images' positions.
  virtual int UpdateArray(ZrTransactionResource* resource, ZrKeyImage& oldImage, ZrKeyImage& newImage,
                          const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly);
  virtual ZrIndexMemberMP* cast2ZrIndexMemberMP() { return nullptr; }
  // The index of the path for a transaction resource, null when the
  // resource has none open.
  virtual void* GetIndexForResource(ZrTransactionResource* resource);
  virtual ZrIndexTypeMP* cast2ZrIndexTypeMP() { return nullptr; }
  virtual ZrIndexRefMP* cast2ZrIndexRefMP() { return nullptr; }
  virtual ZrIndexClassMP* cast2ZrIndexClassMP() { return nullptr; }
  virtual ZrIndexFulltextMP* cast2ZrIndexFulltextMP() { return nullptr; }
  virtual ZrIndexCompoundMP* cast2ZrIndexCompoundMP() { return nullptr; }
  // Takes over a path below this one (a component or the sub-path of a
  // class path): -2999 for a path that holds none.
  virtual int AddSubPath(ZrIndexMP* path);

  ZrMetaClass* GetClass() const { return class_; }
  // Appends to `key` the key a search by `count` values seeks: one value
  // per component of a compound path (fewer search a prefix of the key),
  // each in the width and form the index keeps its keys in. -2002 for a
  // value of another type than its member's or without a value, -2999 for
  // a path whose keys are not member values.
  int SearchKey(ZrTypeMgr* types, const ZrSrchSpec* values, short count, std::vector<unsigned char>& key);
  // The path takes the description's own type handle (null for none).
  void SetClassHandle(ZrMetaClass* desc);
  ZrMetaTypeHandle* GetClassHandle() const { return classHandle_; }
  ZrIndexMP* GetParent() const { return parent_; }
  ZrIdxEntry* GetIdxEntry() const { return entry_; }
  void SetIdxEntry(ZrIdxEntry* entry) { entry_ = entry; }
  void SetMember(ZrMember* member) { member_ = member; }
  int16_t GetLogicalIndexNumber() const { return logicalNumber_; }
  void SetLogicalIndexNumber(int16_t number) { logicalNumber_ = number; }
  unsigned long GetAccessPath() const { return accessPath_; }
  // The class whose bucket holds the index: the outermost path's owning
  // class, the class the path was built for. A path a derived class took
  // over from its base keeps the base as owner while it walks the
  // derived class.
  ZrMetaClass* GetOwningClass();
  // Binds the path to `desc` when it still walks another class (a path
  // taken over from a base class walks the derived class's member
  // parameters, inherited ones included).
  int BindTo(ZrMetaClass* desc);
  // The index entry of the outermost path (its service names the index's).
  ZrIdxEntry* GetOuterIdxEntry();
  unsigned short IsExplicit() const { return (maintenance_ & kExplicit) != 0; }
  // The index form of this path's keys: 193 through a code set, else 161.
  unsigned char KeyForm() const;

  // The type id of a key that is not a basic value.
  static constexpr char kNoBasicType = 100;
  // Flags: duplicates allowed (set at construction), a multi-valued member.
  static constexpr uint8_t kDuplicates = 0x4;
  static constexpr uint8_t kMultiValued = 0x8;
  uint8_t GetFlags() const { return flags_; }
  unsigned short AllowsDuplicates() const { return (flags_ & kDuplicates) != 0; }
  void SetUnique() { flags_ &= static_cast<uint8_t>(~kDuplicates); }
  unsigned short IsMultiValued() const { return (flags_ & kMultiValued) != 0; }
  void SetMultiValued() { flags_ |= kMultiValued; }
  unsigned short IsDescending() const { return (orderFlags_ & 0x1) != 0; }
  void SetDescending() { orderFlags_ |= 0x1; }
  // Bytes of one key; 0 while not computed.
  uint8_t GetKeyLength() const { return keyLength_; }
  void SetKeyLengthValue(uint8_t length) { keyLength_ = length; }
  // Maintenance flags: explicit only; the service's transactions, nested
  // transactions and transaction commit; the default-value mark.
  static constexpr uint32_t kExplicit = 0x1;
  static constexpr uint32_t kTransactions = 0x2;
  static constexpr uint32_t kNestedTransactions = 0x4;
  static constexpr uint32_t kTransactionCommit = 0x8;
  static constexpr uint32_t kDefaultValue = 0x10;
  uint32_t GetMaintenance() const { return maintenance_; }
  void SetMaintenance(uint32_t bits) { maintenance_ |= bits; }
  ZrIndexKeyExtractor* GetExtractor() const { return extractor_; }
  void SetExtractor(ZrIndexKeyExtractor* extractor) { extractor_ = extractor; }
  // The index entry's parameters (not owned).
  ZrParameterSet* GetParameters() const { return parameters_; }
  void SetParameters(ZrParameterSet* parameters) { parameters_ = parameters; }
  // The member path of an explicit index (owned; null for none), matched
  // against the member named in index-member calls and handed to the key
  // extractor.
  ZrMemberPath* GetMemberPath() const { return memberPath_.get(); }
  void SetMemberPath(ZrMemberPath* path);
  // 1 when the path's member path leads through the same members as
  // `path` (the start class aside: a path taken over from a base class
  // starts there).
  unsigned short IsOverMembers(const ZrMemberPath& path) const;

 protected:
  // Copies the fields after class, parent and access path into `copy`.
  ZrIndexMP* CopyInto(ZrIndexMP* copy) const;
  // The bucket of the owning class through the bucket registry of the
  // resource's database; null when there is none.
  ZrLocalBucket* OwningBucket(ZrTransactionResource* resource);
  // Inserts or deletes one key of the path's index with the reference.
  int InsertKey(ZrTransactionResource* resource, const unsigned char* key, uint32_t length, const ZrSecRef& ref);
  // The same with the owning bucket looked up before (null: -2020).
  int InsertKeyInto(ZrTransactionResource* resource, ZrLocalBucket* bucket, const unsigned char* key, uint32_t length,
                    const ZrSecRef& ref);
  int DeleteKey(ZrTransactionResource* resource, const unsigned char* key, uint32_t length, const ZrSecRef& ref);

  ZrMetaClass* class_;
  ZrMetaClass* owner_;                       // not owned
  ZrMetaTypeHandle* classHandle_ = nullptr;  // not owned
  ZrIndexMP* parent_;
  ZrIdxEntry* entry_ = nullptr;
  unsigned long accessPath_;
  int16_t logicalNumber_ = -1;
  ZrMember* member_ = nullptr;
  uint8_t flags_ = kDuplicates;
  uint8_t orderFlags_ = 0;
  uint8_t keyLength_ = 0;
  uint32_t maintenance_ = 0;
  ZrIndexKeyExtractor* extractor_ = nullptr;
  ZrParameterSet* parameters_ = nullptr;
  std::unique_ptr<ZrMemberPath> memberPath_;
};

// A key made of the keys of its component paths, in order.
class ZrIndexCompoundMP : public ZrIndexMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  ZrIndexCompoundMP(ZrMetaClass* desc, ZrIndexMP* parent);
  // Deletes the components.
  ~ZrIndexCompoundMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  int Link(ZrMetaClass* desc, ZrMember* member) override;
  int SetKeyLength(uint32_t length) override;
  char GetTypeId() override { return kNoBasicType; }
  ZrMember* GetMember() override { return nullptr; }
  int GetName(ZrString& name) override;
  int Prepare(ZrBase* base, ZrLocalBucket* bucket) override;
  int GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining, unsigned char*& output,
                  ZrBuffer* buffer, ZrKeyImage* image) override;
  int WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) override;
  int Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage, ZrKeyImage& newImage,
             const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) override;
  int Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  ZrIndexCompoundMP* cast2ZrIndexCompoundMP() override { return this; }
  int AddSubPath(ZrIndexMP* path) override;
  uint32_t GetNumComponents() { return components_.GetNum(); }
  // The key stream of member `memberName` of `object` for the one index
  // over that member path in the object's class (else the class of
  // `bucket`): an index whose path builds streams from objects gives its
  // stream, the others read the key from the object's class image. -2099
  // without a bucket or a persistent class; null and 0 when no index is
  // over the member, -5131 when two indexes of different names are. The
  // caller deletes the stream.
  static int ExtractParameter(ZrBucket* bucket, const ZrString& memberName, const ZrParameterSet* parameters,
                              ZrIndexDataStream*& stream, ZrObject* object);
  int GetComponent(ZrIndexMP*& out, long position, ZrSeekMode mode) { return components_.Get(&out, position, mode); }

 private:
  // The keys the components wrote to `image` from `start` on.
  int WholeKey(ZrKeyImage& image, uint32_t start, const unsigned char*& key, uint32_t& length);

  ZrIndexMPCSetIndirect components_;
};

// A path over one member of the class. The member is found among the
// class's member parameters; its stored position is the access path.
class ZrIndexMemberMP : public ZrIndexMP {
 public:
  using ZrIndexMP::ZrIndexMP;
  // Member flags.
  static constexpr uint16_t kContainer = 0x1;   // the image holds a count
  static constexpr uint16_t kByName = 0x2;      // still to be found by name
  static constexpr uint16_t kFoundByName = 0x4;
  // Class attribute of a class whose index paths found a member by name.
  static constexpr uint16_t kClassMembersByName = 0x80;

  int Link(ZrMetaClass* desc, ZrMember* member) override;
  int SetKeyLength(uint32_t length) override;
  ZrMember* GetMember() override { return member_; }
  int GetName(ZrString& name) override;
  int Prepare(ZrBase* base, ZrLocalBucket* bucket) override;
  int GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining, unsigned char*& output,
                  ZrBuffer* buffer, ZrKeyImage* image) override;
  int WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) override;
  int Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage, ZrKeyImage& newImage,
             const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) override;
  int Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int UpdateArray(ZrTransactionResource* resource, ZrKeyImage& oldImage, ZrKeyImage& newImage, const ZrSecRef& ref,
                  ZrObject* object, unsigned short compareOnly) override;
  // The key of a member of one value read from the class image in
  // `buffer`, as a stream of one part (-2999 for a container member).
  int BuildKeyStream(ZrBuffer* buffer, ZrIndexDataStream*& stream, const ZrParameterSet* parameters) override;
  int InsertStream(ZrTransactionResource* resource, ZrIndexDataStream* stream, const ZrSecRef& ref) override;
  int RemoveStream(ZrTransactionResource* resource, ZrIndexDataStream* key, const ZrSecRef& ref) override;
  bool RemovesByKey() const override { return true; }
  ZrIndexMemberMP* cast2ZrIndexMemberMP() override { return this; }

  uint16_t GetMemberFlags() const { return memberFlags_; }
  void SetMemberFlags(uint16_t flags) { memberFlags_ = flags; }
  uint32_t GetFixedKeyLength() const { return fixedKeyLength_; }
  // Whether the member holds a count and elements.
  bool IsContainerMember();
  // The width of one key in a container part: the fixed key length, or
  // the key length when that is 0 or smaller.
  uint32_t ElementWidth() const;
  void CopyMemberFields(const ZrIndexMemberMP& other);

 protected:
  // The member parameter of the member in the path's class; null when the
  // class stores no data for it.
  ZrMemberParam* FindParam();
  // A view of the class image in `buffer` positioned on the member; left
  // empty when the member has no data there.
  int OpenMember(ZrBuffer* buffer, std::optional<ZrClassBuffer>& view);
  // The key of `items` values of the key type `type` from their stored
  // image, or of the type's default value without one, into key-length
  // bytes.
  int TranslateKey(ZrTypeMgr* types, char type, uint32_t items, const void* stored, uint32_t storedLength,
                   unsigned char* key);
  // Reads the next stored value of the key type from `view` and writes its
  // key; `view` null gives the default value's key. 0 bytes give -2016.
  int NextKey(ZrTypeMgr* types, ZrBuffer* view, unsigned char* key);
  // The same with the path's key type and the values of one key (KeyItems)
  // found before, as a walk over many keys finds them once.
  int NextKey(ZrTypeMgr* types, char type, uint32_t items, ZrBuffer* view, unsigned char* key);
  // The values of one key: the member's array items, one for a container's
  // element or without a member.
  uint32_t KeyItems(bool container) const;
  // Writes the keys of the member in `buffer` into the image and, with a
  // reference, inserts them through `bucket` (null: the owning bucket).
  int InsertKeys(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef* ref,
                 ZrLocalBucket* bucket = nullptr);

  uint32_t fixedKeyLength_ = 0;
  uint16_t memberFlags_ = 0;
};

class ZrIndexTypeMP : public ZrIndexMemberMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMemberMP::ZrIndexMemberMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  char GetTypeId() override;
  ZrIndexTypeMP* cast2ZrIndexTypeMP() override { return this; }
};

class ZrIndexRefMP : public ZrIndexMemberMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMemberMP::ZrIndexMemberMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  char GetTypeId() override;
  ZrIndexRefMP* cast2ZrIndexRefMP() override { return this; }
};

class ZrIndexClassMP : public ZrIndexMemberMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMemberMP::ZrIndexMemberMP;
  // Deletes the sub-path.
  ~ZrIndexClassMP() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  int Link(ZrMetaClass* desc, ZrMember* member) override;
  int SetKeyLength(uint32_t length) override;
  char GetTypeId() override;
  int GetName(ZrString& name) override;
  int Prepare(ZrBase* base, ZrLocalBucket* bucket) override;
  int GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining, unsigned char*& output,
                  ZrBuffer* buffer, ZrKeyImage* image) override;
  int WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) override;
  int Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage, ZrKeyImage& newImage,
             const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) override;
  int Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int UpdateArray(ZrTransactionResource* resource, ZrKeyImage& oldImage, ZrKeyImage& newImage, const ZrSecRef& ref,
                  ZrObject* object, unsigned short compareOnly) override;
  ZrIndexClassMP* cast2ZrIndexClassMP() override { return this; }
  // The one sub-path; -2005 when there is one already.
  int AddSubPath(ZrIndexMP* path) override;
  ZrIndexMP* GetSubPath() const { return subPath_; }
  // Maintenance flag: the elements update as one array through the
  // sub-path's UpdateArray.
  static constexpr uint32_t kAsArray = 0x20;

 private:
  // Runs `step` over each element of the member in `buffer` (one for a
  // single member) with a view of the element's class image, or null
  // when the member has no data; `count` receives the element count, which
  // `countImage` (when given) receives too.
  int EachElement(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage* countImage, uint32_t& count,
                  const std::function<int(ZrBuffer*, uint32_t)>& step);
  int InsertAll(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
                unsigned short imageOnly);

  ZrIndexMP* subPath_ = nullptr;
};

// Full text over a string member or string array: the key image holds a
// digest of the text, the index the text itself.
class ZrIndexFulltextMP : public ZrIndexMemberMP {
 public:
  static const ZrClassIdentifier ClassIdentifier;
  using ZrIndexMemberMP::ZrIndexMemberMP;
  const ZrClassIdentifier& GetClassIdentifier() const override;
  ZrIndexMP* Clone(ZrIndexMP* parent) override;
  int Link(ZrMetaClass* desc, ZrMember* member) override;
  int SetKeyLength(uint32_t length) override;
  char GetTypeId() override;
  int Prepare(ZrBase* base, ZrLocalBucket* bucket) override;
  int GetKeyValue(ZrTransactionResource* resource, int16_t indexNumber, uint32_t& remaining, unsigned char*& output,
                  ZrBuffer* buffer, ZrKeyImage* image) override;
  int WriteKeyImage(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image) override;
  int Insert(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& image, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  int Update(ZrTransactionResource* resource, ZrBuffer* buffer, ZrKeyImage& oldImage, ZrKeyImage& newImage,
             const ZrSecRef& ref, ZrObject* object, unsigned short compareOnly) override;
  int Delete(ZrTransactionResource* resource, ZrKeyImage& oldImage, const ZrSecRef& ref,
             unsigned short imageOnly) override;
  // Explicit paths: the key extractor's stream (-2099 without one).
  int BuildKeyStream(ZrObject* object, ZrIndexDataStream*& stream, const ZrParameterSet* parameters) override;
  int BuildKeyStream(ZrBuffer* buffer, ZrIndexDataStream*& stream, const ZrParameterSet* parameters) override;
  int InsertStream(ZrTransactionResource* resource, ZrIndexDataStream* stream, const ZrSecRef& ref) override;
  int DeleteStream(ZrTransactionResource* resource, const ZrSecRef& ref) override;
  ZrIndexFulltextMP* cast2ZrIndexFulltextMP() override { return this; }
  // The object's document as the record image `stored` (positioned at its
  // class image) gives it: its text again, or gone when the member holds
  // no data and no default value is indexed.
  int Restore(ZrTransactionResource* resource, ZrBuffer* stored, const ZrSecRef& ref);

  // The digest of one stored string image of `length` bytes folded into
  // (w0, w1); no bytes are hashed when the image is shorter than 2.
  static void Digest(uint32_t& w0, uint32_t& w1, const unsigned char* image, uint32_t length);

 private:
  // The digest of the member in `buffer` into `digest` and, when `text` is
  // given, the text pieces. 1 when the member has no data.
  int Collect(ZrTransactionResource* resource, ZrBuffer* buffer, unsigned char* digest, std::string* text,
              std::vector<std::string>* pieces);
  // Inserts the text through the bucket's stream form.
  int InsertText(ZrTransactionResource* resource, const std::string& text, const ZrSecRef& ref);
};

// The key inserts and deletes the paths make on the calling thread while
// the object lives (the innermost one of a thread notes them; what it
// noted goes to the one outside it unless taken back). A store whose
// index changes fail halfway takes them back, last first, and leaves every
// index of the object as it found it: a simple path of a unique index
// deletes the old key before the new one is refused, a compound or class
// path one key or element after the other, and the paths before the
// refusing one have changed theirs.
class ZrIndexChanges {
 public:
  ZrIndexChanges();
  ~ZrIndexChanges();
  ZrIndexChanges(const ZrIndexChanges&) = delete;
  ZrIndexChanges& operator=(const ZrIndexChanges&) = delete;
  // A change an index took (without a journal on the thread: nothing).
  static void Note(ZrIndexMP* path, ZrLocalBucket* bucket, int16_t number, bool insert, ZrIndexDataStream* keys,
                   const ZrSecRef& ref);
  // Deletes every key inserted and inserts every key deleted again; a
  // full-text path's document (which an insert replaces) is restored from
  // `stored`, the record image the changes started from, and stays as it
  // is without one. Every change is taken back; the first failure is
  // answered.
  int TakeBack(ZrTransactionResource* resource, ZrPersClassBuffer* stored);

 private:
  struct Change;
  std::vector<Change> changes_;
  ZrIndexChanges* outer_;
  bool takenBack_ = false;
};

// ---- Explicit index members of an object, by member name: the name is
// resolved in the object's class; every explicit path of the class's path
// set over that member path builds the object's key stream (once per
// distinct index name) and inserts it, respectively deletes the object's
// entry, with the object's stored reference. 0 when no explicit path is
// over the member; -2099 when the object has no transaction resource.
int IndexMemberByName(const ZrString& memberName, const ZrParameterSet* parameters, ZrObject* object);
int UnIndexMemberByName(const ZrString& memberName, const ZrParameterSet* parameters, ZrObject* object);
// The stream of the one explicit index over the member (null and 0 when
// there is none); -5131 when a second explicit path over the member has
// another index name. The caller deletes the stream.
int BuildMemberKeyStream(const ZrString& memberName, const ZrParameterSet* parameters, ZrIndexDataStream*& stream,
                         ZrObject* object);
// The path set's walks over an object buffer of class `desc`: every
// distinct explicit index over `member` inserts the stream built from the
// buffer, respectively every explicit path over it deletes the entry of
// `ref`. The end of the set ends the walk with 0; a -2005 from a path
// becomes -2020.
int IndexExplicitMembers(ZrMetaPersClass* desc, const ZrMemberPath& member, const ZrParameterSet* parameters,
                         ZrTransactionResource* resource, ZrBuffer* buffer, const ZrSecRef& ref);
int UnIndexExplicitMembers(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                           const ZrSecRef& ref);
// Member indexing with a given key: every index of the class whose path
// is over `member` (once per index name) inserts `key` with `ref` as
// data (-2002 without a key), respectively removes the entry of `ref`,
// under the key read from the object's stored image `stored` where the
// index needs it (-2017 without one). The end of the set ends the walk
// with 0 (so does a member without index); a -2005 from an index becomes
// -2020.
int IndexMemberKey(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                   ZrIndexDataStream* key, const ZrSecRef& ref);
int UnIndexMemberKey(ZrMetaPersClass* desc, const ZrMemberPath& member, ZrTransactionResource* resource,
                     ZrBuffer* stored, const ZrSecRef& ref);
// Whether an index of the class over `member` removes entries by key.
bool MemberRemovesByKey(ZrMetaPersClass* desc, const ZrMemberPath& member);

#endif
