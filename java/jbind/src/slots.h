// The member slot table of the object reader and writer and the accessors
// in its slots: one accessor per stored member, chosen by the member's Java
// type when the class is prepared and checked against the stored type then,
// re-targeted at every object the table serves. The typed natives take the
// accessor at the slot counter and move one Java value to or from the
// member's address in the object's image.
#ifndef JBIND_SLOTS_H
#define JBIND_SLOTS_H

#include <jni.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zrjbind.h"
#include "zrlinkedlist.h"
#include "zrmemberaccessor.h"
#include "zrstring.h"

class ZrBase;
class ZrBlob;
class ZrClassDict;
class ZrDate;
class ZrDateTime;
class ZrMetaClass;
class ZrMember;
class ZrObject;
class ZrOnDemand;
class ZrStorage;
class ZrTime;
class ZrTransaction;
class ZrTransactionResource;

namespace zrjbind {

// The Java side of an array or wrapper operation.
enum class ArrayKind {
  Bytes, Shorts, Ints, Longs, Floats, Doubles, Chars, Booleans, Strings, Dates, Times, DatesOnly,
  BooleanWrappers, ByteWrappers, CharWrappers, ShortWrappers, IntWrappers, LongWrappers, FloatWrappers,
  DoubleWrappers
};

class MemberSlotTable;

// The basic type id of the elements of a container member's set, 100 when
// they are not of a basic type.
char ContainerElementType(ZrMember* member);

// A blob handle: a memory blob (an owned ZrBlob) or a storage blob (the
// reference and database of a persistent ZrStorage, loaded on demand:
// before each operation a storage that is not loaded is loaded again, and a
// failed load leaves it unloaded).
class BlobHandle {
 public:
  // The storage read-ahead that every storage blob made sets.
  static constexpr unsigned short kStorageReadAhead = 5;
  BlobHandle();
  explicit BlobHandle(const ZrBlob& blob);
  // A storage blob; `loaded` (may be null) is held with one link.
  BlobHandle(const ZrRef& ref, ZrBase* base, ZrStorage* loaded);
  ~BlobHandle();
  BlobHandle(const BlobHandle&) = delete;
  BlobHandle& operator=(const BlobHandle&) = delete;

  int32_t Size();
  void SetSize(int32_t size);
  // Memory: the bytes copied, -1 past the end. Storage: the bytes read, -1
  // for none, or the kernel's negative code.
  int Read(int32_t offset, int32_t length, void* target);
  // The bytes written (0 on error or without a source).
  int Write(int32_t offset, int32_t length, const void* source);
  int Flush();
  // A new handle: a copy of the memory blob, or the same storage unloaded.
  BlobHandle* Duplicate() const;
  // Gives the loaded storage back (it is loaded again on its next use).
  void Release();
  ZrBlob* MemoryBlob() { return storage ? nullptr : blob_.get(); }
  // The loaded storage (loading it when needed), null for a memory blob or
  // a failed load.
  ZrStorage* Storage();
  const ZrRef& StorageRef() const { return ref_; }
  ZrBase* StorageBase() const { return base_; }
  bool cached = false;
  bool storage = false;

 private:
  std::unique_ptr<ZrBlob> blob_;
  ZrRef ref_;
  ZrBase* base_ = nullptr;
  ZrStorage* loaded_ = nullptr;
};

// Scalars, wrappers, dates, times and memory blobs, and the answers of the
// operations that do not fit a member (-2037).
class JavaMemberAccessor : public ZrMemberAccessor {
 public:
  JavaMemberAccessor(ZrMetaClass* cls, long position);
  ~JavaMemberAccessor() override;

  // A Java primitive of `javaWidth` bytes (typeId the Java type's id). The
  // member's own width is moved when it is narrower; a value that does not
  // fit it is refused with -2037.
  virtual int ReadScalar(char typeId, void* value, int javaWidth);
  virtual int WriteScalar(char typeId, const void* value, int javaWidth);
  int ReadBoolean(bool& value);
  int WriteBoolean(bool value);
  int ReadDate(ZrDateTime& value);
  int WriteDate(const ZrDateTime& value);
  int ReadTime(ZrTime& value);
  int WriteTime(const ZrTime& value);
  int ReadDateOnly(ZrDate& value);
  int WriteDateOnly(const ZrDate& value);

  virtual int ReadString(ZrString*& value);
  virtual int WriteString(ZrString& value);
  // The Java string as WriteString takes it: 0 with an exception pending
  // when it cannot be converted.
  virtual int FromJava(JNIEnv* env, jstring value, ZrString& text);
  // The flag of the string accessors; others throw -2037 and give 0.
  virtual unsigned short NullStringsDisabled(JNIEnv* env);
  virtual int ReadReference(ZrRef& value);
  virtual int WriteReference(ZrOnDemand& value);
  virtual int ReadBlob(JNIEnv* env, BlobHandle*& handle);
  // Reports itself; 0 or the code. `where` is "<class>\\members\\<member>".
  virtual int WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where);
  virtual int GetCollection(ZrObjectSet*& set);
  virtual int GetCollectionOfEmbeddedNonPers(ZrSet*& set);
  // Arrays and wrapper pairs; they throw themselves. The read gives the
  // Java array or null.
  virtual jarray ReadArray(JNIEnv* env, ArrayKind kind);
  virtual int WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint count);
  // The embedded table of an embedded accessor, none else.
  virtual MemberSlotTable* Embedded() { return nullptr; }
  // Called by the attach step after the accessor was bound: `form` 1 to an
  // object, 2 to an address, 3 through the previous slot; `holder` is what
  // the bound memory lives in.
  virtual void Bound(ZrTransactionResource*, int, const void*) {}

  // The stored basic type id of the member (100 when not a type member).
  char StoredType() const { return GetTypeId(); }
  void Bind(ZrObject* object) { Of(object); }
  // The object and class another accessor is bound to.
  void Bind(const JavaMemberAccessor& other) { Of(other); }
  void Bind(void* address) { Of(address); }

 protected:
  using ZrMemberAccessor::GetReference;
};

// ZrString, ZrIString and ZrCaseIString members.
class JavaStringAccessor : public JavaMemberAccessor {
 public:
  JavaStringAccessor(ZrMetaClass* cls, long position, bool unicode);
  int ReadString(ZrString*& value) override;
  // Sets the code set and language and moves the string into the member.
  int WriteString(ZrString& value) override;
  // Into an 8-bit member's code set in one pass, so that the write moves
  // the text without converting it again.
  int FromJava(JNIEnv* env, jstring value, ZrString& text) override;
  unsigned short NullStringsDisabled(JNIEnv* env) override;

 private:
  void Label(ZrString& value) const;
  // The member code set's byte for a UTF-16 unit.
  char Narrow(jchar unit);
  unsigned char codeSet_;
  unsigned char language_;
  unsigned short nullStringsDisabled_;
  // The bytes of units 0 to 255, made at the first use.
  bool narrowMade_ = false;
  // Whether the table keeps units 1 to 0x7F as they are.
  bool asciiSame_ = false;
  char narrow_[256];
};

// On-demand reference members, also to persistent collections: those are
// read and written as references (no set is taken through them, -2037).
class JavaReferenceAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int ReadReference(ZrRef& value) override;
  int WriteReference(ZrOnDemand& value) override;
};

// Embedded sets of basic values as Java arrays.
class JavaArrayAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int GetCollection(ZrObjectSet*& set) override;
  int GetCollectionOfEmbeddedNonPers(ZrSet*& set) override;
  jarray ReadArray(JNIEnv* env, ArrayKind kind) override;
  int WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint count) override;
};

// Embedded sets of strings as Java String[].
class JavaStringArrayAccessor : public JavaMemberAccessor {
 public:
  JavaStringArrayAccessor(ZrMetaClass* cls, long position, bool unicode);
  unsigned short NullStringsDisabled(JNIEnv* env) override;
  jarray ReadArray(JNIEnv* env, ArrayKind kind) override;
  int WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint count) override;

 private:
  unsigned char codeSet_;
  unsigned char language_;
  unsigned short nullStringsDisabled_;
};

// A Java long kept in a ZrSeal member.
class JavaSealAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int ReadScalar(char typeId, void* value, int javaWidth) override;
  int WriteScalar(char typeId, const void* value, int javaWidth) override;
};

// A member that embeds a non-persistent class: the embedded object's own
// table (a handle, looked up at every attach) is attached to the member's
// address whenever the outer table is attached.
class JavaEmbeddedAccessor : public JavaMemberAccessor {
 public:
  JavaEmbeddedAccessor(ZrMetaClass* cls, long position, jint embedded)
      : JavaMemberAccessor(cls, position), embedded_(embedded) {}
  int ReadReference(ZrRef& value) override;
  int WriteReference(ZrOnDemand& value) override;
  MemberSlotTable* Embedded() override;
  void Bound(ZrTransactionResource* resource, int form, const void* holder) override;

 private:
  jint embedded_;
};

// An on-demand reference to a ZrStorage or ZrOLEStorage.
class JavaStorageReferenceAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int ReadBlob(JNIEnv* env, BlobHandle*& handle) override;
  int WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) override;
  int ReadReference(ZrRef& value) override;
  int WriteReference(ZrOnDemand& value) override;
};

// A pointer member to a ZrStorage or ZrOLEStorage.
class JavaStoragePointerAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int ReadBlob(JNIEnv* env, BlobHandle*& handle) override;
  int WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) override;
  int ReadReference(ZrRef& value) override;
  int WriteReference(ZrOnDemand& value) override;
};

// A ZrStorage or ZrOLEStorage embedded by value: a storage blob is copied
// into it whole; it is not read as a blob (-2999) and has no reference.
class JavaEmbeddedStorageAccessor : public JavaMemberAccessor {
 public:
  using JavaMemberAccessor::JavaMemberAccessor;
  int ReadBlob(JNIEnv* env, BlobHandle*& handle) override;
  int WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) override;
  int ReadReference(ZrRef& value) override;
  int WriteReference(ZrOnDemand& value) override;
};

// The table, held by Java as a handle.
class MemberSlotTable {
 public:
  MemberSlotTable(ZrMetaClass* cls, ZrBase* base, int32_t count, bool embedded);
  ~MemberSlotTable();

  // Prepares the next slot by the Java type code: 0 or the kernel code.
  int Prepare(JNIEnv* env, jint typeCode, jint flags, jstring elementType);
  // Fills the next slot with an embedded accessor over that table handle.
  int PrepareEmbedded(jint embeddedTable);
  // The accessor at the counter, the counter moved; null (with -2111
  // thrown, nothing touched) when every slot was used.
  JavaMemberAccessor* Next(JNIEnv* env);
  // Peeks at the accessor the next call takes; null past the end.
  JavaMemberAccessor* Peek() const;
  void AttachObject(ZrObject* object, bool owned);
  // `in`: what the instance at `address` lives in (an object, or the
  // instance _openEmbeddedNonPers made), which ends the sets taken in it.
  void AttachEmbedded(void* address, ZrTransactionResource* resource, const void* in);
  // Detaches the table and every accessor in it, and the embedded tables it
  // attached: a typed call then finds no object (-2112). Also done when
  // what the table is attached in goes (EndSetsIn).
  void LetGo();
  // Destroys and frees the instance _openEmbeddedNonPers made, detaching
  // the table when it is attached to it.
  void ReleaseMade();
  // The database the table was prepared on is being closed, and its class
  // descriptions go with it: the instance made here is given back while
  // its class exists, the table lets go, and it becomes a table without a
  // class or database whose slots hold nothing (a preparation or a typed
  // call then finds no member, -2111; an open refuses the missing class).
  void LoseClass();
  // Whether the table's class description is the one objects of `db` are
  // described by: `db` is the table's database, the dictionary the table
  // was prepared on, or a database over the same dictionary. A table that
  // lost its class serves any database (its slots hold nothing).
  bool Serves(ZrBase* db) const;
  // Keeps the transaction that was current before an open (the close puts
  // it back), with its entry among the living items.
  void SaveTransaction(ZrTransaction* previous);
  // The kept transaction, which is no longer kept; null when it was
  // destroyed meanwhile (by Java or by the program embedding it), so that
  // a close never makes a freed transaction current.
  ZrTransaction* TakeSaved();

  ZrMetaClass* cls;
  ZrBase* base;
  ZrTransaction* saved = nullptr;
  // The saved transaction's life mark and its serial (never read: the mark
  // may be gone with the transaction).
  const ZrCheckedListItem* savedMark = nullptr;
  uint64_t savedSerial = 0;
  int32_t counter = 0;
  int32_t count;
  // The slots prepared so far: the count from Java is their limit, never
  // allocated whole.
  std::vector<std::unique_ptr<JavaMemberAccessor>> slots;
  ZrTransactionResource* resource = nullptr;
  ZrObject* object = nullptr;
  // What the attached object or instance lives in (the object itself).
  const void* holder = nullptr;
  void* address = nullptr;
  // The embedded instance _openEmbeddedNonPers made (freed by the close).
  void* madeHere = nullptr;
  uint8_t owned = 0;
  bool embedded;

 private:
  // Files the table under what it is now attached in (none: nothing).
  void Hold(const void* in);
  int Fill(std::unique_ptr<JavaMemberAccessor> accessor);
  int ReferenceRule(std::unique_ptr<JavaMemberAccessor>& made);
  int CollectionRule(JNIEnv* env, jstring elementType, bool unicode, std::unique_ptr<JavaMemberAccessor>& made);
  int BlobRule(bool storage, std::unique_ptr<JavaMemberAccessor>& made);
};

// The tables of handles the natives take; null (-2002 thrown) otherwise.
MemberSlotTable* TableOf(JNIEnv* env, jint handle);
// Shared by the reader's and the writer's preparation natives.
jint BeginPrepare(JNIEnv* env, jstring className, jstring aliasKind, jint count, jint database, bool embedded);
void PrepareMember(JNIEnv* env, jstring name, jint typeCode, jint flags, jstring elementType, jint table);
void PrepareEmbeddedMember(JNIEnv* env, jint table, jint embeddedTable);
jint EndPrepare(JNIEnv* env, jint table);
void Cleanup(jint table);
// The Java name to dictionary name mapping: 0, or a thrown failure.
int DictionaryName(JNIEnv* env, ZrClassDict* dict, const ZrString& javaName, const ZrString& kind, ZrString& name);

// The handle of a set held in a member of what `table` is attached to: it
// ends with what that lives in (when ForgetObject gives the object's last
// link back, or when the instance _openEmbeddedNonPers made is released)
// and at the close of its database, and its use then fails as that of any
// unknown handle. Attached to nothing, the handle as IssueHandle gives it.
jint IssueSetOf(void* set, HandleKind kind, const MemberSlotTable* table);
// What the tables reading the elements of an embedded set are attached in:
// the set's address plus one, which no object or instance has. It goes when
// the elements go (the set cleared, or its elements moved by a growth) and
// with the set's own handle.
inline const void* ElementsOf(const void* set) { return static_cast<const char*>(set) + 1; }
// The handle of an embedded set ended: what its cursor read goes with it.
void ForgetEmbeddedSet(const void* set);
// Ends the set handles tied to `holder`, which goes, and lets go of the
// tables attached in it.
void EndSetsIn(const void* holder);
// Files `table` under what it is attached in, `to` (none: nothing), instead
// of under `from`.
void NoteAttached(MemberSlotTable* table, const void* from, const void* to);
// Files `table` under the database it was prepared on (`live`), or takes
// it out of the file.
void NotePrepared(MemberSlotTable* table, const ZrBase* on, bool live);
// For `base`, which is being closed: the tables prepared on it lose their
// class, and the tables attached to one of its objects let go.
void LetGoOfTablesOn(const ZrBase* base);
// Forget with unchanged lock and watch, ending the set handles of the
// object first when this is its last link.
int ForgetObject(ZrObject* object);

}  // namespace zrjbind

#endif
