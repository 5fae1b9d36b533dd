// The B+-tree index service: module entries, sessions over the index file,
// index handles with their key layouts, status queries, transaction hooks,
// the data operations and the result mapping.
#include "zrmimidx.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include "adam.h"
#include "blk.h"
#include "blkmaint.h"
#include "bks.h"
#include "bkserrcodes.h"
#include "idxerrcodes.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrbaseloc.h"
#include "zrbuckcru.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfig.h"
#include "zrdbidxlist.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zridxstatus.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmimsearchkey.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrset.h"
#include "zrtrares.h"
#include "zrtypeimage.h"

namespace {

const unsigned long kSessionLock = 7;
const uint32_t kMaxKey = 254;
const uint8_t kTypeObjId = 15;
const uint32_t kRefBytes = 14;
const uint16_t kClassIdBytes = 4;
const uint32_t kFirstDescriptors = 5;
const uint16_t kDefaultNodeSize = 498;
const uint16_t kExtentFlag = 0x8000;
// The extension word of a new index file, the format of its header: with
// the format words and the full statistics for databases of a format above
// 1296, the old header for older ones.
const uint32_t kNewExtension = 0x600;
const uint32_t kOldExtension = 0;
const uint32_t kLastOldHeaderBase = 1296;  // 0x510
const int kAbsentKey = -2017;  // a key that DeleteData does not find

// The extension word for the database of `admin`; one whose administration
// gives no format (none read yet) takes the new header.
uint32_t IndexFileExtension(const ZrAdmin* admin) {
  uint32_t format = 0, second = 0;
  if (admin != nullptr) admin->GetFileFormat(format, second);
  return format != 0 && format <= kLastOldHeaderBase ? kOldExtension : kNewExtension;
}

// A null character pointer becomes an empty string, because constructing a std::string from null
// is undefined.
std::string Text(const ZrString& text) {
  const char* chars = text.StrGet();
  return chars != nullptr ? chars : "";
}

// A path counts as missing whenever stat fails, which includes a directory on the way that may not
// be searched.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A value of a stream, cut to the longest key.
bool Value(const ZrIndexDataStream* stream, uint32_t index, const unsigned char*& bytes, uint32_t& length) {
  void* data = nullptr;
  length = 0;
  // The bytes and the length are usable only when this returns true. A stream that answers 0 but
  // leaves the pointer null counts as having no value. The pointer is the one the stream handed
  // out: nothing is copied or freed here.
  if (stream == nullptr || stream->Get(data, length, index) != 0 || data == nullptr) return false;
  bytes = static_cast<const unsigned char*>(data);
  if (length > kMaxKey) length = kMaxKey;
  return true;
}

// The end of the compared key member in which a key of `length` bytes
// ends (0 for none; the end of the compared members when it is longer).
uint32_t MemberEnd(const idxmgm_t& tree, uint32_t length) {
  const membdsc_t* members = tree.members;
  uint32_t count = members != nullptr ? tree.memberCount : 0;
  if (count > 0 && (members[0].type & X_MEMBER_HEADER) != 0) {
    count = XComparedMembers(members, count);
    ++members;
  } else if (count > 0) {
    count = 1;
  }
  uint32_t end = 0;
  for (uint32_t m = 0; m < count && end < length; ++m) end += members[m].width;
  return end;
}

// The first of the sections (an empty one: the top level) that holds the
// key; false when none does.
bool Setting(const char* key, const std::vector<std::vector<std::string>>& sections, int32_t& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr) return false;
  for (const auto& section : sections) {
    // The lookup takes a null-terminated array of names. The pointers refer to the strings in
    // sections, so the array is good only inside this turn of the loop.
    std::vector<const char*> path;
    for (const std::string& part : section) path.push_back(part.c_str());
    path.push_back(nullptr);
    int32_t found = 0;
    if (config->Get(key, found, section.empty() ? nullptr : path.data()) == 0) {
      // The caller's variable is written on a hit only. A miss leaves the value of an earlier
      // lookup in it, so callers must test the return value before they read it.
      value = found;
      return true;
    }
  }
  return false;
}

// Puts a copy of the bytes as value 0 of the stream.
void Put(ZrIndexDataStream* stream, const unsigned char* bytes, uint32_t length) {
  if (stream == nullptr) return;
  // The bytes often belong to a cursor whose next step overwrites them, so the stream must end up
  // with its own copy. A stream that is not yet responsible gets a freshly copied block and is
  // then marked, and later calls take the first branch.
  if (stream->Responsible() != 0) {
    stream->Set(const_cast<unsigned char*>(bytes), length, 0);  // the stream keeps a copy
  } else {
    stream->Set(ZrStreamBlockCopy(bytes, length), length, 0);
    stream->SetResponsible();
  }
}

}  // namespace

int ZrMimMapResult(int result) {
  if (result == 0) return 0;  // the common answer, in no row of the table
  static const int table[][2] = {
      {1401, -2005},  {1402, -2005},  {1501, -2005},  {1502, -2005},  {1701, 2034},   {-1701, -2032},
      {-1707, -2032}, {-1708, -2032}, {-1712, -2032}, {-1711, -2033}, {-1706, -2034}, {-1705, -2035},
      {-1704, -2031}, {-1703, -2036}, {-1702, -2020}, {-1601, -2016}, {-1602, -2016}, {-1513, -2611},
      {-1502, -2028}, {-1512, -2028}, {-1511, -2099}, {-1506, -5120}, {-1507, -5120}, {-1501, -2026},
      {-1001, -2030},
  };
  for (const auto& row : table)
    if (row[0] == result) return row[1];
  return result;
}

// ---- Module entries.

extern "C" {
// Returns null when memory runs out. The object must go back through UngetService, so that the
// module that allocated it also deletes it.
__attribute__((visibility("default"))) ZrIndexService* GetService(int) {
  return new (std::nothrow) ZrBPlusTreeIndexService;
}
__attribute__((visibility("default"))) void UngetService(ZrIndexService* service) { delete service; }
}

// ---- Handles.

ZrMIMIndexSpec::~ZrMIMIndexSpec() { delete cursor; }

// ---- The service.

ZrBPlusTreeIndexService::ZrBPlusTreeIndexService() = default;

// A service that is deleted with its session still open closes it here, so that the manager is
// closed and freed. The context argument is not used by CloseSession, hence the null.
ZrBPlusTreeIndexService::~ZrBPlusTreeIndexService() {
  if (manager_ != nullptr) CloseSession(nullptr);
}

// Records the raw result as the last error before translating it, so the unmapped code is still
// there to be asked for. A result of 0 records nothing, but positive results are recorded too. The
// cast is needed because const queries report errors through this as well.
int ZrBPlusTreeIndexService::Map(int result) const {
  if (result != 0) const_cast<ZrBPlusTreeIndexService*>(this)->SetLastErrorOnBase(result);
  return ZrMimMapResult(result);
}

// The resource is looked up anew on each call and not kept. It can be null, which OpenSession and
// OpenOrCreate test for.
ZrTransactionResource* ZrBPlusTreeIndexService::Resource() const { return ViewResource(base_); }

// Both pointers are needed: after a failed OpenSession base_ is still set, while manager_ is null
// again.
unsigned short ZrBPlusTreeIndexService::IsSessionOpen() const { return base_ != nullptr && manager_ != nullptr; }

namespace {

// The service's own handle, or null for another service's. The handle's
// exact type (the class is final) costs less than a cast through the
// hierarchy, and every call of the service checks its handle.
ZrMIMIndexSpec* OwnSpec(const ZrIndexSpec* spec) {
  return spec != nullptr && typeid(*spec) == typeid(ZrMIMIndexSpec)
             ? static_cast<ZrMIMIndexSpec*>(const_cast<ZrIndexSpec*>(spec))
             : nullptr;
}

bool OwnSpecOpen(const ZrMIMIndexSpec* own) { return own != nullptr && own->tree != -1 && own->cursor != nullptr; }

// The values of basic type `type` one key of `path` holds: the array
// items of the member the path ends in (one element of a container, one
// value of a type of variable length), no more than `width` bytes take.
uint8_t KeyValues(const ZrTypeMgr* types, ZrIndexMP* path, char type, uint32_t width) {
  ZrIndexMP* last = path;
  while (ZrIndexClassMP* step = last->cast2ZrIndexClassMP()) {
    if (step->GetSubPath() == nullptr) break;
    last = step->GetSubPath();
  }
  ZrIndexMemberMP* member = last->cast2ZrIndexMemberMP();
  ZrMember* described = last->GetMember();
  if (types == nullptr || member == nullptr || described == nullptr || member->IsContainerMember() ||
      types->IsFixed(type) == 0)
    return 1;
  const uint32_t one = types->DiskLenGet(type, nullptr, kZrFormatNative, 1, kZrFormatInMemory);
  uint32_t items = described->GetNumArrItems() > 1 ? static_cast<uint32_t>(described->GetNumArrItems()) : 1;
  if (one != 0) items = std::min(items, width / one);
  return static_cast<uint8_t>(std::clamp<uint32_t>(items, 1, kMaxKey));
}

}  // namespace

unsigned short ZrBPlusTreeIndexService::IsIndexOpen(const ZrIndexSpec* spec) const {
  return OwnSpecOpen(OwnSpec(spec));
}


int ZrBPlusTreeIndexService::OpenSession(ZrIndexSessionContext* context) {
  if (context == nullptr || context->base == nullptr) return ERR_ZR_NO_SESSION_CONTEXT;
  base_ = context->base;
  CSChecker lock("ZrBPlusTreeIndexService::OpenSession", kSessionLock, base_);
  if (manager_ != nullptr) return 0;
  const unsigned short running = base_->GetRunningMode();
  ZrAdmin* admin = base_->GetAdmin();
  // Trees kept in the data file (the administration's flag 0x04) share it;
  // the data file's root block keeps where their header lies.
  ADAM* shared = nullptr;
  if (admin != nullptr && (admin->GetFlags() & ZR_ADMIN_TREES_IN_DATA_FILE) != 0) {
    if (context->dataFile == nullptr) return Map(ERR_X_NO_VALUE);
    shared = context->dataFile;
  }
  unsigned short physical = 0;
  ZrBaseLocation::ComputePhysicalOpenMode(base_->GetOpenMode(), physical, 0);
  if (physical == 0) physical = BLK_READ | BLK_WRITE;
  ZrBaseLocation own;
  ZrBaseLocation& location = context->location != nullptr ? *context->location : own;
  ZrString name;
  int result = 0;
  if (shared == nullptr) {
    result = location.ConstructIndexFileName(base_, name);
    if (result == -1) return Map(ERR_X_NO_VALUE);  // trees in the data file need the data file
    if (result < 0) return Map(result);
  }
  const std::string path = Text(name);
  bool create = context->creating != 0;
  if (shared != nullptr) {
    // A reorganisation may make the trees in its new data file; trees that
    // are there already are opened, never made a second time.
    if ((running & 0x6) != 0) create = true;
    if (context->treesHeader != 0) create = false;
    else if (!create) return ERR_ZR_INDEX_FILE_MISSING;
  } else if ((running & 0x6) != 0 && Exists(path)) {
    // A file to be re-created: an unreadable one goes. A failure of the
    // device, of the handles or of memory says nothing of the file's
    // bytes, also where it met the read of the store header: the file
    // stays (its trees are all the database has until the run rebuilds
    // them) and the failure is the answer.
    TransactionMIM probe(base_, this);
    BlkOpenParam param;
    param.mode = physical;
    param.encryption = context->encryption;
    BlkOpenParam* block = &param;
    uint32_t trees = 0;
    const int probed = probe.Open(path.c_str(), block, trees, base_->GetTypeMgr(), nullptr, nullptr);
    const int cause =
        probed == BLK_HEADER_UNREADABLE && param.headerReadFailure != 0 ? param.headerReadFailure : probed;
    const bool failedSystem = cause == BKS_DEVICE_FAILURE || cause == BKS_TOO_MANY_FILES ||
                              cause == BKS_ACCESS_DENIED || cause == BKS_NO_MEMORY;
    // A header that does not read names no parts to erase: the file goes
    // by its name.
    if (probed < 0 && !failedSystem && BlkErase(path.c_str()) < 0) bksdelet(path.c_str());
    probe.Close();
    if (failedSystem) return Map(probed);
  }
  if (shared == nullptr) {
    if (!Exists(path)) {
      if (running & 0x2) create = true;
      if (!create) return ERR_ZR_INDEX_FILE_MISSING;
    } else {
      create = false;
    }
  }
  manager_ = new (std::nothrow) TransactionMIM(base_, this);
  if (manager_ == nullptr) return Map(ERR_X_NO_MEMORY);
  TransactionManager* transactions = reinterpret_cast<TransactionManager*>(base_->InternalTransaction());
  if (create) {
    BlkCreateParam param;
    param.blockSize = 512;
    param.initialSize = 512;
    param.growthStep = 512;
    param.sizeLimitMB = -1;
    param.headerFlags = 0x40;
    param.mode = physical | BLK_READ | BLK_WRITE;
    param.storageFormat = BLK_FORMAT_LITTLE;
    param.encryption = context->encryption;
    const std::string db = Text(base_->GetLogicalName());
    const std::vector<std::string> section = {"databases", db}, top;
    int32_t value = 0;
    if (Setting("indexClusterSize", {section, top}, value) && value > 0) param.blockSize = static_cast<uint32_t>(value);
    if (Setting("indexInitSize", {section, top}, value) && value > 0) param.initialSize = static_cast<uint32_t>(value);
    if (Setting("indexGrowSize", {section, top}, value) && value > 0) param.growthStep = static_cast<uint32_t>(value);
    // The maximum size: only the database's own key, else the general one.
    if (Setting("maximumIndexFileSize", {section}, value) || Setting("maximumFileSize", {section, top}, value))
      param.sizeLimitMB = value;
    if (Setting("suppressFullInit", {section}, value)) param.fastPreallocation = value != 0;
    // The data file's format level and, from level 3 on, its creation
    // stamp: the files of one database carry the same stamp.
    if (const BlkStateParam* status = context->status) {
      param.version = status->version;
      param.headerVersion = status->headerVersion;
      if (param.headerVersion < 2 && param.sizeLimitMB != -1) param.headerVersion = 2;
      if (status->headerVersion >= 3) param.created = status->created;
    }
    BlkCreateParam* block = &param;
    result = manager_->Create(path.c_str(), block, base_->GetTypeMgr(), transactions, shared, nullptr,
                              IndexFileExtension(admin));
  } else {
    BlkOpenParam param;
    param.mode = physical;
    param.encryption = context->encryption;
    BlkOpenParam* block = &param;
    uint32_t trees = 0;
    if (shared != nullptr) manager_->GetMIM().UseHeaderId(context->treesHeader);
    result = manager_->Open(path.c_str(), block, trees, base_->GetTypeMgr(), transactions, shared);
  }
  if (result >= 0) {
    if (shared != nullptr) context->treesHeader = manager_->GetMIM().HeaderId();
    const ZrString* value = nullptr;
    if (context->FindParameter(ZrString("indexConvert2DupTree"), value) == 0 && value != nullptr)
      manager_->GetMIM().SetConvert2DupTree(std::atoi(Text(*value).c_str()));
    if (ZrTransactionResource* resource = Resource()) resource->AddIndexService(this);
    if (shared == nullptr && context->ioCallback != nullptr) manager_->GetMIM().SetIOCallback(context->ioCallback);
  } else {
    delete manager_;
    manager_ = nullptr;
  }
  return Map(result);
}

// Takes the session down in the reverse order of its set-up: first the resources drop the service,
// then the manager closes and goes, and base_ is cleared last. The context is not used.
int ZrBPlusTreeIndexService::CloseSession(ZrIndexSessionContext*) {
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  {
    // The inner block ends the life of this lock before base_ is cleared, because the lock was
    // built on base_.
    CSChecker lock("ZrBPlusTreeIndexService::CloseSession", kSessionLock, base_);
    // Every resource that kept a view of its own has the service listed.
    for (int i = base_->GetNumTransactionResources() - 1; i >= 0; --i) {
      ZrTransactionResource* resource = nullptr;
      if (base_->GetTransactionResource(resource, i) == 0 && resource != nullptr) resource->RemoveIndexService(this);
    }
    // Close comes before the delete, as with the probe in OpenSession.
    manager_->Close();
    delete manager_;
    manager_ = nullptr;
  }
  base_ = nullptr;
  return 0;
}

int ZrBPlusTreeIndexService::BuildDescriptors(const ZrTypeMgr* types, ZrIndexMP* path, bool extent,
                                              std::vector<membdsc_t>& out) {
  out.clear();
  if (extent) {
    out.push_back(XMember(types, kTypeObjId, static_cast<uint8_t>(kZrObjIdImageSize), 0, 1));
    return 0;
  }
  auto one = [&](ZrIndexMP* member) -> int {
    // A key is compared as the type manager compares values of the path's
    // basic type: that of a typed member, of a reference (by database and
    // object number, without the identifier's base word, which one stored
    // reference carries and another leaves 0), of the member an embedded
    // object's path leads to, of the elements of a container of values.
    // The key images are not in an order that their bytes keep (integers
    // least significant byte first, negative ones with the sign set).
    const char basic = member->GetTypeId();
    const bool typed = basic != ZrIndexMP::kNoBasicType;
    const uint8_t type = typed ? static_cast<uint8_t>(basic) : 10;
    uint32_t width = member->GetKeyLength();
    if (width == 0) width = kMaxKey;
    if (width > kMaxKey) return ERR_X_NO_VALUE;
    uint8_t flags = member->IsDescending() ? X_MEMBER_DESCENDING : 0;
    // A member without a basic type is compared as its bytes; one with a
    // basic type as the values one key holds.
    const uint8_t parameter = typed ? KeyValues(types, member, basic, width) : static_cast<uint8_t>(width);
    out.push_back(XMember(types, type, static_cast<uint8_t>(width), flags, parameter));
    return 0;
  };
  if (path == nullptr) return ERR_X_NO_VALUE;
  if (ZrIndexCompoundMP* compound = path->cast2ZrIndexCompoundMP()) {
    membdsc_t header{};
    header.type = X_MEMBER_HEADER;
    header.parameter = 1;
    out.push_back(header);
    uint32_t total = 0;
    for (uint32_t i = 0; i < compound->GetNumComponents(); ++i) {
      ZrIndexMP* component = nullptr;
      if (compound->GetComponent(component, static_cast<long>(i), ZrSTART) != 0 || component == nullptr ||
          one(component) < 0) {
        out.clear();
        return ERR_X_NO_VALUE;
      }
      total += out.back().width;
    }
    // A compound key is at most 254 bytes wide: the width is one byte.
    if (total > kMaxKey || out.size() < 2) {
      out.clear();
      return ERR_X_NO_VALUE;
    }
    // The header counts the descriptors it governs, itself included.
    out[0].width = static_cast<uint8_t>(total);
    out[0].flags = static_cast<uint8_t>(out.size());
    return 0;
  }
  if (path->cast2ZrIndexTypeMP() == nullptr && path->GetMember() == nullptr) return ERR_X_NO_VALUE;
  return one(path);
}

// A null handle is not an extent. The answer comes from the mark that OpenOrCreate put on the
// handle, not from a look at the stored tree.
bool ZrBPlusTreeIndexService::IsExtent(const ZrIndexSpec* spec) {
  return spec != nullptr && (static_cast<uint16_t>(spec->GetFlags()) & kExtentFlag) != 0;
}

namespace {

// An extent index is keyed by the object identifier and holds the class
// identifier as data.
bool DescribesExtent(ZrIndexMP* path, uint16_t dataLength) {
  // The three signs must hold together: a type path, data as long as a class identifier, and,
  // tested below, a member of the object identifier type. An ordinary index over an object
  // identifier with 14 bytes of data therefore does not pass.
  if (path == nullptr || path->cast2ZrIndexTypeMP() == nullptr || dataLength != kClassIdBytes) return false;
  ZrMember* member = path->GetMember();
  ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
  return typed != nullptr && typed->GetTypeId() == kTypeObjId;
}

// Gives an empty name when the path or its class is missing, so callers need no null test.
std::string ClassName(ZrIndexMP* path) {
  ZrMetaClass* owner = path != nullptr ? path->GetClass() : nullptr;
  return owner != nullptr ? Text(owner->GetName()) : "";
}

}  // namespace

// The common body of CreateIndex and OpenIndex. It gathers the settings, describes the key, makes
// or opens the tree and gives the new handle a cursor. The caller's spec is assigned on success
// alone. On success the caller owns the handle and gives it back through CloseIndex or
// DeleteIndex.
int ZrBPlusTreeIndexService::OpenOrCreate(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec,
                                          bool create) {
  if (context == nullptr || context->path == nullptr) return ERR_ZR_OPEN_CONTEXT_INVALID;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  ZrIndexMP* path = context->path;
  // Decided once from the description. It selects the settings' names, the key layout and the mark
  // on the handle.
  const bool extent = DescribesExtent(path, context->dataLength);
  // Names of the settings' sections: an extent goes by its class name.
  const std::string db = Text(base_->GetLogicalName());
  ZrClassDict* dictionary = base_->GetDictionary();
  const std::string schema = dictionary != nullptr ? Text(dictionary->GetLogicalName()) : "";
  std::string index, owner;
  if (extent) {
    index = ClassName(path);
  } else {
    // The name in the path's index entry takes precedence over the argument here, but only for
    // finding the settings. The tree itself is created or opened under the name argument.
    index = path->GetIdxEntry() != nullptr ? Text(path->GetIdxEntry()->GetIndexName()) : Text(name);
    owner = ClassName(path);
  }
  // The sections run from the narrowest to the widest: index and class in the database, the same
  // in the schema, the index alone, then the whole database, the schema and the top level. Setting
  // stops at the first hit, so the order decides which setting wins. An extent has no owner name,
  // so its order leaves out the two class sections.
  const std::vector<std::string> p1 = {"databases", db, "indexes", index, "classes", owner},
                                 p2 = {"schemata", schema, "indexes", index, "classes", owner},
                                 p3 = {"databases", db, "indexes", index}, p4 = {"schemata", schema, "indexes", index},
                                 p5 = {"databases", db}, p6 = {"schemata", schema}, top;
  const std::vector<std::vector<std::string>> order = {p1, p2, p3, p4, p5, p6, top}, extentOrder = {p3, p4, p5, p6, top};
  int32_t value = 0;
  // The count from the context stands unless a setting gives a positive one.
  uint32_t cache = context->cacheCount;
  if (Setting(extent ? "extentCacheCount" : "indexCacheCount", extent ? extentOrder : order, value) && value > 0)
    cache = static_cast<uint32_t>(value);
  // Node sizes matter at creation only. The upper limit keeps the cast to 16 bits from cutting a
  // larger setting to an unrelated small value.
  uint16_t nodeSize = kDefaultNodeSize, dupNodeSize = kDefaultNodeSize;
  if (create && Setting("indexNodeMinSize", order, value) && value > 0 && value < 0xFFFF)
    nodeSize = static_cast<uint16_t>(value);
  // The node size for duplicates is looked up only for a tree that is described as having them.
  if (create && (path->GetFlags() & X_TREE_FLAG_DUPLICATES) && Setting("indexDuplicateNodeMinSize", order, value) &&
      value > 0 && value < 0xFFFF)
    dupNodeSize = static_cast<uint16_t>(value);

  std::vector<membdsc_t> members;
  int result = BuildDescriptors(base_->GetTypeMgr(), path, extent, members);
  if (result < 0) return Map(result);
  auto* own = new (std::nothrow) ZrMIMIndexSpec(this);
  if (own == nullptr) return Map(ERR_X_NO_MEMORY);
  // The mark must be on the handle because later calls, such as LoadRef and DeleteKeys, see the
  // handle and not the description.
  if (extent) own->SetFlags(static_cast<int16_t>(kExtentFlag));
  ZrTransactionResource* resource = Resource();
  const std::string text = Text(name);
  int tree = -1;
  // A resource that may not modify turns a request to create into an attempt to open.
  if (create && (resource == nullptr || resource->MayModify())) {
    result = manager_->ImCreate(resource, text.c_str(), nodeSize, dupNodeSize, path->GetFlags(),
                                static_cast<uint8_t>(context->dataLength), static_cast<uint32_t>(members.size()),
                                members.data(), tree, cache);
  } else {
    uint32_t count = static_cast<uint32_t>(members.size());
    result = manager_->ImOpen(resource, -1, text.c_str(), count, members.data(), tree, cache);
    // Reached with create set only when creating was not allowed. That the tree does not exist
    // then means that access was lacking, so the code says this and not that the name is unknown.
    if (create && result == ERR_X_TREE_NUMBER) result = ERR_X_FILE_ACCESS;
  }
  // A tree that is open already is a success here: the number is valid and the new handle gets a
  // cursor of its own on it.
  if (result == 0 || result == X_ALREADY_OPEN) {
    own->tree = static_cast<int16_t>(tree);
    result = manager_->CruCreate(resource, own->cursor, tree);
  }
  if (result < 0) {
    // The handle's destructor also deletes its cursor, so this one delete is enough at whichever
    // step the failure came.
    delete own;
    return Map(result);
  }
  spec = own;
  return 0;
}

int ZrBPlusTreeIndexService::CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) {
  return OpenOrCreate(name, context, spec, true);
}

int ZrBPlusTreeIndexService::OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) {
  return OpenOrCreate(name, context, spec, false);
}

// Deletes the handle and, through its destructor, the cursor. The tree stays in the file, and
// nothing here tells the manager to close it. The caller's pointer becomes null, so a second call
// gets the error for a missing handle.
int ZrBPlusTreeIndexService::CloseIndex(ZrIndexSpec*& spec) {
  if (spec == nullptr) return ERR_ZR_NO_SPEC;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  CSChecker lock("ZrBPlusTreeIndexService::CloseIndex", kSessionLock, base_);
  delete spec;
  spec = nullptr;
  return 0;
}

int ZrBPlusTreeIndexService::DeleteIndex(const ZrString& name, unsigned short) {
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  ZrTransactionResource* resource = Resource();
  int tree = -1;
  uint32_t count = 0;
  const std::string text = Text(name);
  // Deletion goes by tree number, so the name is opened first to learn it. The call passes a count
  // of 0 and no descriptors, because the caller knows just the name.
  int result = manager_->ImOpen(resource, -1, text.c_str(), count, nullptr, tree, 20);
  if (result == 0 || result == X_ALREADY_OPEN) result = manager_->ImDelete(resource, tree);
  return Map(result);
}

int ZrBPlusTreeIndexService::DeleteIndex(ZrIndexSpec*& spec) {
  if (spec == nullptr) return ERR_ZR_NO_SPEC;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  ZrMIMIndexSpec* own = OwnSpec(spec);
  int tree = own != nullptr ? own->tree : -1;
  CloseIndex(spec);
  return Map(manager_->ImDelete(Resource(), tree));
}

int ZrBPlusTreeIndexService::IsIndexChanged(const ZrString& name, ZrIndexUpdateContext* context,
                                            unsigned short& changed) {
  if (context == nullptr || context->path == nullptr) return ERR_ZR_NO_UPDATE_DESCRIPTION;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  std::vector<membdsc_t> members;
  int result = BuildDescriptors(base_->GetTypeMgr(), context->path, false, members);
  if (result < 0) return result;
  int tree = -1;
  uint32_t count = 0;
  const std::string text = Text(name);
  result = manager_->GetMIM().ImOpen(nullptr, -1, text.c_str(), count, nullptr, tree, 20);
  if (result < 0) {
    // A different (or no) index under that name is a changed one.
    changed = 1;
    return result == ERR_X_TREE_NUMBER ? 0 : result;
  }
  XTreeStatus status;
  std::vector<membdsc_t> stored(count > 0 ? count : 1);
  char stored_name[XDE_NAME_BYTES + 1] = {};
  uint32_t nameLength = XDE_NAME_BYTES;
  result = manager_->GetMIM().ImStatus(nullptr, tree, nameLength, stored_name, status, count, stored.data(),
                                       -1);
  const uint16_t described = X_TREE_FLAG_DUPLICATES | X_TREE_FLAG_EQUAL;  // the flags a description gives a tree
  if (result < 0 || (status.flags & described) != (context->path->GetFlags() & described) ||
      count != members.size()) {
    changed = 1;
  } else if (changed == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      // A header's flags are the count it governs, in either of its forms;
      // a tree that compares fewer members than the description has changed.
      const bool header = i == 0 && (stored[0].type & X_MEMBER_HEADER) != 0;
      const bool sameFlags = header ? XComparedMembers(stored.data(), count) == XComparedMembers(members.data(), count)
                                    : stored[i].flags == members[i].flags;
      if (stored[i].width != members[i].width || stored[i].type != members[i].type || !sameFlags ||
          stored[i].parameter != members[i].parameter)
        changed = 1;
    }
  }
  // The dictionary keeps the significant characters of a name.
  if (text.compare(0, XI_NAME_SIGNIFICANT, stored_name) != 0) changed = 1;
  return result < 0 ? result : 0;
}

// The count and the error codes of Check share the return value. The count is taken through the
// current transaction resource.
int ZrBPlusTreeIndexService::GetNum(const ZrIndexSpec* spec) const {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  return static_cast<int>(manager_->NumberOfEntries(Resource(), own->tree));
}

int ZrBPlusTreeIndexService::SetStatus() { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrBPlusTreeIndexService::ReadDescriptors(const ZrMIMIndexSpec* own, std::vector<membdsc_t>& members,
                                             XTreeStatus& status, std::string* name) const {
  // Reads the stored key layout of an open tree, and its name if one is wanted. Results are
  // returned raw, so the caller has to map them.
  members.assign(kFirstDescriptors, membdsc_t{});
  char buffer[XDE_NAME_BYTES + 1] = {};
  // A caller that wants no name passes null, and the tree layer is then given a null buffer of
  // length 0.
  uint32_t count = kFirstDescriptors, nameLength = name != nullptr ? XDE_NAME_BYTES : 0;
  char* wanted = name != nullptr ? buffer : nullptr;
  int result = manager_->GetMIM().ImStatus(nullptr, own->tree, nameLength, wanted, status, count, members.data(), -1);
  // The first call has put the needed number into count. A compound key of six components needs
  // seven descriptors, so the list is made that long and the question is asked again.
  if (result == X_MORE_NEEDED) {
    // More than 5: as many as the header descriptor names.
    members.assign(count, membdsc_t{});
    result = manager_->GetMIM().ImStatus(nullptr, own->tree, nameLength, wanted, status, count, members.data(), -1);
  }
  if (result < 0) return result;
  // Drops the unused places, so that the size of the list is the number of stored descriptors.
  members.resize(count);
  if (name != nullptr) *name = buffer;
  // An empty layout is turned into an error. A caller that gets 0 may therefore read the first
  // descriptor without a test.
  return members.empty() ? ERR_X_NO_VALUE : 0;
}

// Lends the tree layer another progress callback for the length of one run. The run gets the tree
// layer as its argument, and its result comes back unmapped.
template <typename Run>
int ZrBPlusTreeIndexService::WithProgress(ZrIOCallback* progress, Run run) const {
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  MIM& mim = manager_->GetMIM();
  // The callback set before, which OpenSession may have taken from its context, is kept here and
  // put back after the run. A null progress also replaces it, so such a run reports to nobody.
  ZrIOCallback* previous = mim.SetIOCallback(progress);
  const int result = run(mim);
  mim.SetIOCallback(previous);
  return result;
}

// Works on a tree number and needs no index handle. It passes no transaction resource, and the
// same goes for the conversion below.
int ZrBPlusTreeIndexService::CheckTree(int tree, ZrIOCallback* progress) const {
  return WithProgress(progress, [&](MIM& mim) { return mim.CheckTree(nullptr, tree); });
}

int ZrBPlusTreeIndexService::ConvertDupListToTree(int tree, ZrIOCallback* progress) const {
  return WithProgress(progress, [&](MIM& mim) { return mim.ConvertDupListToTree(nullptr, tree); });
}

int ZrBPlusTreeIndexService::GetStatus(const ZrIndexSpec* spec, unsigned short kind, ZrIndexStatus*& status,
                                       ZrIndexStatusRequest* request) const {
  status = nullptr;
  switch (kind) {
    case ZR_INDEX_STATUS_LAYOUT_EXT:
    case ZR_INDEX_STATUS_LAYOUT: {
      int result = 0;
      ZrMIMIndexSpec* own = Check(spec, result);
      if (own == nullptr) return result;
      XTreeStatus tree;
      std::vector<membdsc_t> members;
      result = ReadDescriptors(own, members, tree, nullptr);
      if (result < 0) return Map(result);
      const bool compound = members.size() > 1 && (members[0].type & X_MEMBER_HEADER) != 0;
      ZrIndexKeyStatus* record = nullptr;
      if (kind == ZR_INDEX_STATUS_LAYOUT) {
        auto* layout = new (std::nothrow) ZrIndexLayoutStatus;
        if (layout != nullptr && compound)
          for (size_t i = 1; i < members.size(); ++i) layout->componentWidths.push_back(members[i].width);
        record = layout;
      } else {
        record = new (std::nothrow) ZrIndexKeyStatus(kind);
      }
      if (record == nullptr) return 0;
      const membdsc_t& first = compound ? members[1] : members[0];
      record->keyWidth = members[0].width;
      record->width = first.width;
      record->type = static_cast<char>(first.type);
      record->parameter = first.parameter;
      record->maxKeyLength = kMaxKey;
      status = record;
      return 0;
    }
    case ZR_INDEX_STATUS_KEY_LAYOUT: {
      auto* record = new (std::nothrow) ZrIndexKeyStatus(kind);
      if (record != nullptr) {
        record->keyWidth = 0;
        record->width = 0;
        record->type = 100;
        record->maxKeyLength = kMaxKey;
      }
      status = record;
      return 0;
    }
    case ZR_INDEX_STATUS_TREES: {
      if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
      auto* record = new (std::nothrow) ZrIndexTreesStatus;
      if (record == nullptr) return 0;
      record->treeCount = manager_->GetMIM().FileInfo().headerTrees;
      if (request != nullptr && request->word == 0 && request->number < record->treeCount) {
        XTreeStatus tree;
        uint32_t nameLength = XDE_NAME_BYTES, count = 0;
        int number = -1;
        const int result = manager_->GetMIM().ImStatusByNumber(nullptr, nameLength, record->name, tree, count,
                                                               nullptr, static_cast<int32_t>(request->number), number);
        if (result < 0 && result != ERR_X_TREE_NUMBER) {
          delete record;
          return Map(result);
        }
        record->name[nameLength < XDE_NAME_BYTES ? nameLength : XDE_NAME_BYTES] = '\0';
        record->treeNumber = static_cast<int16_t>(number);
      }
      status = record;
      return 0;
    }
    case ZR_INDEX_STATUS_STORAGE: {
      if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
      auto* record = new (std::nothrow) ZrIndexStorageStatus;
      if (record != nullptr) record->file = manager_->GetMIM().GetDataFile();
      status = record;
      return 0;
    }
    case ZR_INDEX_STATUS_CHECK:
    case ZR_INDEX_STATUS_CONVERT: {
      if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
      if (request == nullptr || request->word != 0) return ERR_ZR_ILLEGAL_CALL;
      auto* progress = static_cast<ZrIOCallback*>(request->progress);
      // The request names the tree by its position in the index file, as
      // the list of trees (kind 4) does; a tree no index of the session has
      // open is opened for the request and closed again. A position without
      // a tree answers -5105, a tree that cannot be opened its failure.
      MIM& mim = manager_->GetMIM();
      int tree = -1;
      uint32_t count = 0;
      const int opened =
          mim.ImOpen(nullptr, static_cast<int32_t>(request->number), nullptr, count, nullptr, tree, 20);
      auto* record = new (std::nothrow) ZrIndexMaintenanceStatus(kind);
      if (record == nullptr) {
        if (opened == 0) mim.ImClose(nullptr, tree);
        return 0;
      }
      if (opened < 0)
        record->result = opened == ERR_X_TREE_NUMBER ? ERR_X_NO_OPEN_TREE : Map(opened);
      else
        record->result =
            kind == ZR_INDEX_STATUS_CHECK ? CheckTree(tree, progress) : ConvertDupListToTree(tree, progress);
      const int closed = opened == 0 ? mim.ImClose(nullptr, tree) : 0;
      if (closed < 0) {
        delete record;
        return Map(closed);
      }
      status = record;
      return 0;
    }
    default:
      return ERR_ZR_STATUS_KIND;
  }
}

// ---- Data.

int ZrBPlusTreeIndexService::InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  if (keys == nullptr || data == nullptr) return ERR_ZR_NO_DATA_STREAM;
  const uint32_t n = keys->GetCount(), m = data->GetCount();
  // One key takes the first value; more need one value or one each.
  if (n != 1 && m != 1 && m != n) return ERR_X_NO_VALUE;
  ZrTransactionResource* resource = Resource();
  for (uint32_t i = 0; i < n && result >= 0; ++i) {
    const unsigned char *key = nullptr, *value = nullptr;
    uint32_t keyLength = 0, valueLength = 0;
    if (!Value(keys, i, key, keyLength) || !Value(data, m == 1 ? 0 : i, value, valueLength)) return ERR_X_NO_VALUE;
    result = manager_->Insert(resource, own->tree, own->cursor, keyLength, key, valueLength, value);
    if (result == TMIM_REVIVED) result = 0;
  }
  if (result >= 0) CountChange(own);
  return Map(result);
}

int ZrBPlusTreeIndexService::DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  if (keys == nullptr) return ERR_ZR_NO_DATA_STREAM;
  IM* im = manager_->GetMIM().Tree(own->tree);
  // Without a value, a key with duplicates names no one entry.
  if (data == nullptr && im != nullptr && im->Tree()->Duplicates()) return ERR_ZR_NO_DATA_STREAM;
  ZrTransactionResource* resource = Resource();
  const uint32_t n = keys->GetCount(), m = data != nullptr ? data->GetCount() : 0;
  if (data != nullptr && n != 1 && m != 1 && m != n) return ERR_X_NO_VALUE;
  for (uint32_t i = 0; i < n && result >= 0; ++i) {
    const unsigned char *key = nullptr, *value = nullptr;
    uint32_t keyLength = 0, valueLength = 0;
    if (!Value(keys, i, key, keyLength)) return ERR_X_NO_VALUE;
    std::vector<unsigned char> buffer(256);
    if (data != nullptr) {
      if (!Value(data, m == 1 ? 0 : i, value, valueLength)) return ERR_X_NO_VALUE;
      buffer.assign(value, value + valueLength);
      result = manager_->SearchData(resource, own->tree, *own->cursor, keyLength, key, valueLength, buffer.data(), 2,
                                    0, 0);
    } else {
      uint32_t length = static_cast<uint32_t>(buffer.size());
      result = manager_->SearchData(resource, own->tree, *own->cursor, keyLength, key, length, buffer.data(), 0, 0, 0);
      if (result == 0) result = manager_->Delete(resource, *own->cursor, 0);
      else if (result == ERR_X_NOT_FOUND || result == X_AFTER_LAST) result = kAbsentKey;
    }
  }
  if (result >= 0) CountChange(own);
  return result == kAbsentKey ? result : Map(result);
}

// Finds the entry by key and hands out the reference stored with it. The search moves the cursor
// that belongs to the index handle, so it does not disturb cursors made by CreateCursor.
int ZrBPlusTreeIndexService::SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  if (!Value(key, 0, bytes, length)) return ERR_ZR_NO_DATA_STREAM;
  unsigned char data[256];
  uint32_t dataLength = sizeof data;
  result = manager_->SearchData(Resource(), own->tree, *own->cursor, length, bytes, dataLength, data, 0, 0, 0);
  // Positive results, such as a key beyond the last one, are not a hit either, so the test is for
  // anything but 0.
  if (result != 0) return Map(result);
  return LoadRef(own, *own->cursor, key, data, dataLength, ref);
}

int ZrBPlusTreeIndexService::LoadRef(const ZrMIMIndexSpec* own, transaction_cru_t& cursor,
                                     const ZrIndexDataStream* key, const unsigned char* data, uint32_t dataLength,
                                     ZrRef& ref) {
  unsigned char stored[256];
  uint32_t storedLength = sizeof stored;
  if (IsExtent(own)) {
    int result = manager_->GetKey(cursor, storedLength, stored);
    if (result < 0) return Map(result);
  }
  LoadRef(own, stored, storedLength, key, data, dataLength, ref);
  return 0;
}

void ZrBPlusTreeIndexService::LoadRef(const ZrMIMIndexSpec* own, const unsigned char* stored, uint32_t storedLength,
                                      const ZrIndexDataStream* key, const unsigned char* data, uint32_t dataLength,
                                      ZrRef& ref) {
  if (IsExtent(own)) {
    // The stored key goes back into the caller's stream.
    void* buffer = nullptr;
    uint32_t room = 0;
    if (key->Get(buffer, room, 0) == 0 && buffer != nullptr)
      std::memcpy(buffer, stored, storedLength < room ? storedLength : room);
    ref = EntryRef(true, stored, storedLength, data, dataLength);
  } else if (dataLength == kRefBytes) {
    ZrRef::Load(&ref, data, 0, 1);
  }
}

int ZrBPlusTreeIndexService::SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream* key, const ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  // For an extent the reference is ignored: the question is only whether the key is there.
  if (IsExtent(own)) {
    ZrRef scratch;
    return SearchKey(spec, key, scratch);
  }
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  if (!Value(key, 0, bytes, length)) return ERR_ZR_NO_DATA_STREAM;
  unsigned char data[kRefBytes + 2];
  // The search compares stored bytes, so the reference is first turned into its stored form.
  // Search mode 1 asks for the key together with this value, where SearchKey passes 0 for the key
  // alone.
  uint32_t dataLength = ZrRef::Store(data, &ref, 0, 1);
  result = manager_->SearchData(Resource(), own->tree, *own->cursor, length, bytes, dataLength, data, 1, 0, 0);
  return Map(result);
}

int ZrBPlusTreeIndexService::CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left,
                                         const ZrIndexDataStream* right) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  const unsigned char *a = nullptr, *b = nullptr;
  uint32_t aLength = 0, bLength = 0;
  if (!Value(left, 0, a, aLength) || !Value(right, 0, b, bLength)) return ERR_ZR_NO_DATA_STREAM;
  MIM& mim = manager_->GetMIM();
  if (IM* im = mim.Tree(own->tree)) {
    // The walk ends with 0 where either key has no bytes left: the longer
    // key is cut where the member ends in which the shorter one ends.
    const uint32_t end = MemberEnd(*im->Tree(), std::min(aLength, bLength));
    aLength = std::min(aLength, end);
    bLength = std::min(bLength, end);
  }
  return mim.CompareKeys(own->tree, aLength, a, bLength, b, 0);
}

int ZrBPlusTreeIndexService::Flush() {
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  manager_->Flush();
  return 0;
}

void ZrBPlusTreeIndexService::CountChange(ZrMIMIndexSpec* own) {
  ++own->changes;
  if (own->tree < 0) return;
  treeChanges_[static_cast<size_t>(own->tree) % kTreeCounters].fetch_add(1, std::memory_order_relaxed);
}

int ZrBPlusTreeIndexService::DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer& container) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  if (container.GetNumData() == 0) return 0;
  const bool extent = IsExtent(own);
  auto* given = dynamic_cast<ZrIndexDataStreamContainerImpl*>(&container);
  ZrIndexDataStreamContainerImpl temporary(spec, extent);
  ZrIndexDataStreamContainer* used = &container;
  if (given == nullptr || given->IsExtent() != extent) {
    for (unsigned long i = 0; i < container.GetNumData(); ++i)
      if (ZrRef* ref = container.GetData(i)) temporary.AddData(*ref, nullptr);
    used = &temporary;
  }
  unsigned long left = used->GetNumData();
  ZrTransactionResource* resource = Resource();
  result = Walk(own, left, [&](transaction_cru_t& cursor, const unsigned char* key, uint32_t keyLength,
                               const unsigned char* data, uint32_t dataLength) {
    if (used->GetData(EntryRef(extent, key, keyLength, data, dataLength)) == nullptr) return 0;
    int deleted = manager_->Delete(resource, cursor, 0);
    if (deleted < 0) return deleted;
    CountChange(own);
    if (extent) --left;
    return 0;
  });
  return Map(result);
}

// Takes the visitor through the tree in key order, starting at the first entry. It ends at the
// tree's end, when left drops to 0, or at the first negative answer of the visitor. It uses a
// cursor of its own, so the handle's cursor stays where it is.
template <typename Visit>
int ZrBPlusTreeIndexService::Walk(ZrMIMIndexSpec* own, const unsigned long& left, Visit visit) {
  ZrTransactionResource* resource = Resource();
  transaction_cru_t cursor;
  unsigned char key[256], data[256];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  int at = manager_->First(resource, own->tree, cursor, keyLength, key, dataLength, data);
  while (at == 0 && left > 0) {
    int result = visit(cursor, key, keyLength, data, dataLength);
    if (result < 0) return result;
    int32_t steps = 1;
    // The calls replace these lengths with the real ones. Without the reset a short entry would
    // leave too little room for a longer one after it.
    keyLength = sizeof key, dataLength = sizeof data;
    at = manager_->Step(resource, cursor, steps, keyLength, key, dataLength, data);
  }
  // Running off the end and finding an empty tree are normal ends and give 0.
  return at < 0 && at != ERR_X_NOT_FOUND ? at : 0;
}

int ZrBPlusTreeIndexService::FindKeys(ZrIndexDataStreamContainer& container) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(container.GetIndexSpec(), result);
  if (own == nullptr) return result;
  const bool extent = IsExtent(own);
  unsigned long left = container.GetNumData();
  int result2 = Walk(own, left, [&](transaction_cru_t&, const unsigned char* key, uint32_t keyLength,
                                    const unsigned char* data, uint32_t dataLength) {
    const ZrRef ref = EntryRef(extent, key, keyLength, data, dataLength);
    if (extent) {
      if (ZrRef* held = container.GetData(ref)) {
        *held = ref;
        --left;
      }
      return 0;
    }
    // An object may have several keys (a member of many values): the walk
    // goes on to the end of the tree rather than count objects found.
    ZrIndexDataStream* stream = nullptr;
    if (container.FindData(ref, stream) == 0 && stream != nullptr) Put(stream, key, keyLength);
    return 0;
  });
  return Map(result2);
}

int ZrBPlusTreeIndexService::MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) {
  container = nullptr;
  // A null handle is the only one refused: the container needs no open session. The caller owns
  // what it gets.
  if (spec == nullptr) return -2002;
  container = new (std::nothrow) ZrIndexDataStreamContainerImpl(spec, IsExtent(spec));
  return container != nullptr ? 0 : Map(ERR_X_NO_MEMORY);
}

// ---- The data container.

ZrIndexDataStreamContainerImpl::~ZrIndexDataStreamContainerImpl() {
  // The container owns its copies of the references. The streams belong to whoever added them and
  // are not deleted.
  for (auto& entry : entries_) delete entry.second.ref;
}

// Extents are told apart by the lower half of the identifier alone. Elsewhere both halves form the
// number: high 2 and low 5 give 0x200000005. Two references with the same number are one entry for
// this container.
uint64_t ZrIndexDataStreamContainerImpl::Key(const ZrRef& ref) const {
  return extent_ ? ref.id.low : (static_cast<uint64_t>(ref.id.high) << 32) | ref.id.low;
}

int ZrIndexDataStreamContainerImpl::AddData(const ZrRef& ref, ZrIndexDataStream* stream) {
  const uint64_t key = Key(ref);
  // A second reference with the same number is refused, and the first one stays with its stream.
  if (entries_.count(key) != 0) return ERR_X_KEY_PRESENT;
  ZrRef* copy = new (std::nothrow) ZrRef(ref);
  if (copy == nullptr) return ERR_X_NO_MEMORY;
  // The two members must always change together: the map finds entries by reference, and the order
  // list gives them their positions.
  entries_[key] = Entry{copy, stream};
  order_.push_back(key);
  return 0;
}

int ZrIndexDataStreamContainerImpl::RemoveData(const ZrRef& ref, ZrIndexDataStream*& stream) {
  stream = nullptr;
  auto it = entries_.find(Key(ref));
  if (it == entries_.end()) return ERR_X_NOT_FOUND;
  stream = it->second.stream;
  delete it->second.ref;
  // The order list is cleared first because it needs the number held by the map's iterator, which
  // the erase below makes invalid. The search hits because AddData enters each number in both.
  // Later positions move down by one.
  order_.erase(std::find(order_.begin(), order_.end(), it->first));
  entries_.erase(it);
  return 0;
}

int ZrIndexDataStreamContainerImpl::FindData(const ZrRef& ref, ZrIndexDataStream*& stream) {
  auto it = entries_.find(Key(ref));
  // A hit may still give a null stream, since AddData accepts entries without one. Callers
  // therefore test the stream as well as the result.
  stream = it != entries_.end() ? it->second.stream : nullptr;
  return it != entries_.end() ? 0 : ERR_X_NOT_FOUND;
}

// Positions follow the order of adding, not the order of the map. A position past the end gives
// null. The pointer stays the container's and ends with RemoveData or the container itself.
ZrRef* ZrIndexDataStreamContainerImpl::GetData(unsigned long position) const {
  if (position >= order_.size()) return nullptr;
  return entries_.at(order_[position]).ref;
}

ZrRef* ZrIndexDataStreamContainerImpl::GetData(const ZrRef& ref) const {
  auto it = entries_.find(Key(ref));
  return it != entries_.end() ? it->second.ref : nullptr;
}

// ---- Transactions.

int ZrBPlusTreeIndexService::BeginTransaction(ZrTransactionResource*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPlusTreeIndexService::PrepareTransaction(ZrTransactionResource*) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrBPlusTreeIndexService::CommitTransaction(ZrTransactionResource* resource) {
  return IsSessionOpen() ? manager_->Commit(resource) : ERR_ZR_NO_SESSION;
}
int ZrBPlusTreeIndexService::AbortTransaction(ZrTransactionResource* resource) {
  return IsSessionOpen() ? manager_->Abort(resource) : ERR_ZR_NO_SESSION;
}
int ZrBPlusTreeIndexService::DeleteTransaction(ZrTransactionResource* resource) {
  return IsSessionOpen() ? manager_->DelTransaction(resource) : ERR_ZR_NO_SESSION;
}

// ---- Positional cursors.

namespace {

// An absolute position counts from 0 at the first entry, and a position from the end counts from 0
// at the last one, so -1 there is the entry before it.
const int kMoveAbsolute = 0;
const int kMoveRelative = 1;
const int kMoveFromEnd = 2;
const int kStepEntries = 0;
// Steps from key to key and passes over further values of the same key. The other two modes go
// entry by entry, since StepPiece treats just this one specially.
const int kStepKeys = 1;
const int kStepValues = 2;

// The handle keeps the state behind an untyped pointer. CreateCursor and CopyCursor put it there
// and DeleteCursor removes it. A null result stands for a missing handle as well as for one
// without state.
ZrMimCursorState* State(const ZrLocalBucketCru* handle) {
  return handle != nullptr ? static_cast<ZrMimCursorState*>(handle->serviceCursor) : nullptr;
}

transaction_cru_t* TreeCursor(const ZrLocalBucketCru* handle) {
  ZrMimCursorState* state = State(handle);
  return state != nullptr ? state->cursor : nullptr;
}

// A bound's value 0, cut to the 255-byte key buffer.
bool Bound(const ZrIndexDataStream* stream, const unsigned char*& bytes, uint32_t& length) {
  void* data = nullptr;
  length = 0;
  if (stream == nullptr || stream->Get(data, length, 0) != 0 || data == nullptr) return false;
  bytes = static_cast<const unsigned char*>(data);
  if (length > 255) length = 255;
  return true;
}

}  // namespace

// Moves the cursor by steps in the given mode and returns the raw result, end codes included. It
// does not restore the position after a failure; Move does that with its saved copy.
int ZrBPlusTreeIndexService::StepPiece(transaction_cru_t& cursor, int32_t steps, int stepMode) {
  ZrTransactionResource* resource = Resource();
  unsigned char key[256], data[256];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  // A step of 0 also goes this way under key steps.
  if (stepMode != kStepKeys || steps == 0) return manager_->Step(resource, cursor, steps, keyLength, key, dataLength, data);
  // One entry per key: the values of a key are passed over, a backward
  // step lands on the first value of its key.
  const int direction = steps < 0 ? -1 : 1;
  // The lengths are reset on each use because a step overwrites them with the lengths it found.
  auto step = [&](int32_t n) {
    keyLength = sizeof key, dataLength = sizeof data;
    return manager_->Step(resource, cursor, n, keyLength, key, dataLength, data);
  };
  // Compares whole keys through the tree's own comparison, so that equality follows the key's
  // types and not the raw bytes.
  auto same = [&](const std::vector<unsigned char>& a) {
    return manager_->GetMIM().CompareKeys(cursor.tree, static_cast<uint32_t>(a.size()), a.data(),
                                          static_cast<uint32_t>(cursor.key.size()), cursor.key.data(), 0) == 0;
  };
  for (int32_t done = 0; done < (steps < 0 ? -steps : steps); ++done) {
    // A copy is needed because the cursor's key changes with each step. With the keys A A B B C,
    // two steps forward from the first A go to the first B and then to C.
    const std::vector<unsigned char> from = cursor.key;
    int result;
    do {
      result = step(direction);
    } while (result == 0 && same(from));
    if (result != 0) return result;
    // A step forward already stands on the first value of the new key, while a step back stands on
    // the last one. From C above, one step back first meets the second B, walks on to the last A
    // and then goes one entry forward to the first B.
    if (direction < 0) {
      const std::vector<unsigned char> at = cursor.key;
      do {
        result = step(-1);
      } while (result == 0 && same(at));
      if (result < 0) return result;
      // The walk back ends on the entry before the key's first value, or
      // before the first entry of the tree when the key is the first one:
      // either way the key's first value is the next entry.
      if (result == 0 || result == X_BEFORE_FIRST) {
        keyLength = sizeof key, dataLength = sizeof data;
        result = result == 0 ? step(1)
                             : manager_->First(resource, cursor.tree, cursor, keyLength, key, dataLength, data);
      }
      if (result != 0) return result;
    }
  }
  return 0;
}

int ZrBPlusTreeIndexService::Move(const ZrIndexSpec* spec, ZrLocalBucketCru* handle, int32_t requested, int mode,
                                  ZrIndexDataStream* key, ZrIndexDataStream* data, int stepMode) {
  // Every position the caller may give, and what is computed from it,
  // counted without overflow.
  int64_t position = requested;
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  ZrMimCursorState* state = State(handle);
  if (state == nullptr || state->cursor == nullptr) return ERR_ZR_NO_CURSOR;
  // A selected range is walked here within its bounds; a cursor under
  // any other filter is moved by its filter alone.
  if (handle->GetFilter() != nullptr && handle->GetFilter()->SelectsRange() == 0) return -2998;
  if (data == nullptr) return ERR_ZR_NO_DATA_STREAM;
  ZrTransactionResource* resource = Resource();
  const uint32_t entries = manager_->NumberOfEntries(resource, own->tree);
  if (entries == 0) return -2005;
  transaction_cru_t& cursor = *state->cursor;
  const ZrSelectRangeData* range = state->range;
  IM* im = manager_->GetMIM().Tree(own->tree);
  if (stepMode == kStepKeys && (im == nullptr || !im->Tree()->Duplicates())) stepMode = kStepEntries;
  // Key steps count keys, not entries: over duplicates no ordinal is kept.
  const bool countable = range == nullptr && stepMode != kStepKeys;

  const uint16_t wasPositioned = handle->word1, wasChanges = handle->position3;
  bool positioned = handle->word1 != 0;
  bool valid = handle->word2 != 0;
  if (mode == kMoveRelative && !positioned) {
    mode = kMoveAbsolute;
    if (position != 0) position -= 1;
  }
  transaction_cru_t saved;
  manager_->CruCopy(saved, cursor);
  if (handle->position2 != entries || handle->position3 != TreeChanges(own->tree)) valid = false;
  // The ordinal counts entries: a move that counts keys cannot start from
  // it, even where a move by entry left it known.
  if (!countable) valid = false;
  if (!valid && mode != kMoveRelative) positioned = false;

  const int64_t last = static_cast<int64_t>(entries) - 1;
  const int64_t current = handle->position1;
  int64_t target = 0;
  int64_t steps = 0;
  int start = 0;  // 0 from the cursor, 1 from the first entry, -1 from the last
  if (positioned) {
    target = mode == kMoveAbsolute ? position : mode == kMoveRelative ? position + current : position + last;
    if (!valid) {
      steps = position;  // a relative move from an unknown ordinal
    } else if (target >= current) {
      steps = target - current;
      if (countable && last - target < steps) start = -1, steps = target - last;
    } else {
      steps = target - current;
      if (countable && target < -steps) start = 1, steps = target;
    }
  } else {
    // Only a move that counts entries may start from the other end: key
    // steps count keys, of which the tree may hold fewer than entries.
    if (countable && mode == kMoveAbsolute && position > last - position) {
      mode = kMoveFromEnd;
      position -= last;
    } else if (countable && mode == kMoveFromEnd && position + last < -position) {
      mode = kMoveAbsolute;
      position += last;
    }
    start = mode == kMoveFromEnd ? -1 : 1;
    steps = position;
    target = mode == kMoveFromEnd ? position + last : position;
  }

  unsigned char keyOut[256], dataOut[256];
  uint32_t keyLength = sizeof keyOut, dataLength = sizeof dataOut;
  if (start != 0) {
    const transaction_cru_t* from = range == nullptr ? nullptr : start > 0 ? range->lower : range->upper;
    if (from != nullptr) {
      manager_->CruCopy(cursor, *from);
      // The entry the range starts at may be gone by now, the whole key or
      // one of its values. A step out of the range and one back land on
      // it, or, when it went, on the entry that followed it in the move's
      // direction; beyond the end of the tree the end entry is the one.
      int32_t away = -start;
      result = manager_->Step(resource, cursor, away, keyLength, keyOut, dataLength, dataOut);
      keyLength = sizeof keyOut, dataLength = sizeof dataOut;
      if (result == 0) {
        int32_t back = start;
        result = manager_->Step(resource, cursor, back, keyLength, keyOut, dataLength, dataOut);
      } else if (result == (start > 0 ? X_BEFORE_FIRST : X_AFTER_LAST)) {
        result = start > 0 ? manager_->First(resource, own->tree, cursor, keyLength, keyOut, dataLength, dataOut)
                           : manager_->Last(resource, own->tree, cursor, keyLength, keyOut, dataLength, dataOut);
      }
    } else {
      result = start > 0 ? manager_->First(resource, own->tree, cursor, keyLength, keyOut, dataLength, dataOut)
                         : manager_->Last(resource, own->tree, cursor, keyLength, keyOut, dataLength, dataOut);
    }
    if (!positioned) handle->position3 = TreeChanges(own->tree);
  }
  while (result == 0 && steps != 0) {
    const int32_t piece = static_cast<int32_t>(steps > kMaxStepPiece    ? kMaxStepPiece
                                               : steps < -kMaxStepPiece ? -kMaxStepPiece
                                                                        : steps);
    result = StepPiece(cursor, piece, stepMode);
    steps -= piece;
  }
  if (result == 0 && range != nullptr) {
    if (range->upper != nullptr && manager_->CruCompare(cursor, *range->upper) > 0)
      result = X_AFTER_LAST;
    else if (range->lower != nullptr && manager_->CruCompare(cursor, *range->lower) < 0)
      result = X_BEFORE_FIRST;
  }
  if (result == 0 && cursor.state != 0) result = X_AFTER_LAST;
  if (result != 0) {
    // A failed move leaves the cursor where it was.
    manager_->CruCopy(cursor, saved);
    handle->word1 = wasPositioned;
    handle->position3 = wasChanges;
    return result == X_AFTER_LAST || result == X_BEFORE_FIRST ? -2005 : Map(result);
  }
  handle->word1 = 1;
  handle->position1 = static_cast<uint32_t>(target);
  handle->position2 = entries;
  // A relative move keeps the ordinal valid only when it was valid before
  // it: from an untrusted ordinal it counts on from a wrong place.
  handle->word2 = countable && (mode != kMoveRelative || valid) ? 1 : 0;
  if (key != nullptr) Put(key, cursor.key.data(), static_cast<uint32_t>(cursor.key.size()));
  Put(data, cursor.data.data(), static_cast<uint32_t>(cursor.data.size()));
  return 0;
}

int ZrBPlusTreeIndexService::MoveCursor(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position,
                                        int mode, ZrIndexDataStream* key, ZrIndexDataStream* data, int stepFlag) {
  ZrMimCursorState* state = State(cursor);
  if (state == nullptr) return ERR_ZR_NO_CURSOR;
  // The flag can force key steps for one call. Otherwise the mode given to CreateCursor decides,
  // and 0 or less means key steps.
  const int stepMode = state->stepMode <= 0 || stepFlag != 0 ? kStepKeys : kStepEntries;
  return Move(spec, cursor, position, mode, key, data, stepMode);
}

int ZrBPlusTreeIndexService::ReadOn(const ZrIndexSpec* spec, ZrLocalBucketCru* handle, ZrIndexEntryReader& reader) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  ZrMimCursorState* state = State(handle);
  if (state == nullptr || state->cursor == nullptr) return ERR_ZR_NO_CURSOR;
  // Only a plain cursor standing on an entry reads on: ranges, filters
  // and key steps over duplicates are the moves' own.
  if (handle->GetFilter() != nullptr || state->range != nullptr || handle->word1 == 0) return ERR_ZR_NOT_IMPLEMENTED;
  ZrTransactionResource* resource = Resource();
  const uint32_t entries = manager_->NumberOfEntries(resource, own->tree);
  const bool valid =
      handle->word2 != 0 && handle->position2 == entries && handle->position3 == TreeChanges(own->tree);
  uint32_t read = 0;
  result = manager_->Walk(resource, *state->cursor, [&](const XEntryRun& run, uint32_t& visited) {
    visited = 0;
    const bool more = reader.Entries(run.first, run.count, run.keyLength, run.dataLength, run.stride, visited);
    read += more || visited > run.count ? run.count : visited;
    return more;
  });
  if (result == ERR_ZR_NOT_IMPLEMENTED) return result;
  if (read > 0) {
    // Where the moves by 1 would have left the cursor's ordinal.
    handle->position1 += read;
    handle->position2 = entries;
    if (!valid) handle->word2 = 0;
  }
  if (result == X_AFTER_LAST) return -2005;
  return result < 0 ? Map(result) : 0;
}

// Moves from value to value: entry steps are used even over duplicates, whatever step mode the
// cursor was made with.
int ZrBPlusTreeIndexService::MoveCursorByValue(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position,
                                               int mode, ZrIndexDataStream* key, ZrIndexDataStream* data) {
  return Move(spec, cursor, position, mode, key, data, kStepValues);
}

int ZrBPlusTreeIndexService::SeekSearchKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrMimIdxSearchKey* key,
                                           ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  ZrMimCursorState* state = State(cursor);
  if (state == nullptr) return ERR_ZR_NO_CURSOR;
  if (key == nullptr) return ERR_ZR_NO_SEARCH_KEY;
  const uint16_t op = key->op;
  if ((op & ZrMimIdxSearchKey::kPrefix) != 0 && (op & ZrMimIdxSearchKey::kLookAhead) != 0) return -2002;  // contradictory search flags
  // Keys built from member values and walks under a compare-mode mask are
  // not offered yet.
  if (key->key == nullptr || (op & ZrMimIdxSearchKey::kCompareMask) != 0) return ERR_ZR_NOT_IMPLEMENTED;
  const uint32_t length = key->keyLength < kMaxKey ? key->keyLength : kMaxKey;
  if (state->cursor == nullptr) {
    result = manager_->CruCreate(Resource(), state->cursor, own->tree);
    if (result < 0) return Map(result);
  }
  transaction_cru_t& at = *state->cursor;
  ZrTransactionResource* resource = Resource();
  unsigned char data[256];
  uint32_t dataLength = sizeof data;
  result = manager_->SearchData(resource, own->tree, at, length, key->key, dataLength, data, 0,
                                (op & ZrMimIdxSearchKey::kPrefix) != 0 ? 1 : 0,
                                (op & ZrMimIdxSearchKey::kLookAhead) != 0 ? 1 : 0);
  const bool less = (op & ZrMimIdxSearchKey::kLess) != 0;
  const bool greater = (op & ZrMimIdxSearchKey::kGreater) != 0;
  const bool equal = (op & ZrMimIdxSearchKey::kEqual) != 0 || (op & 0x7) == 0;
  const bool found = result == 0 || result == 1002;
  if (result == X_AFTER_LAST && less && !greater) {
    // Every key lies below the search key: the last one is the answer.
    unsigned char k[256];
    uint32_t keyLength = sizeof k;
    dataLength = sizeof data;
    result = manager_->Last(resource, own->tree, at, keyLength, k, dataLength, data);
  } else if (!found && result != ERR_X_NOT_FOUND) {
    cursor->word1 = 0;
    return result == X_AFTER_LAST || result == X_BEFORE_FIRST ? -2005 : Map(result);
  } else if (found ? !equal : !(less || greater)) {
    // Found without the equal operator: the next key in the operator's
    // direction (forward past the key's other values). Not found: the
    // search stands on the first key above the search key, which answers
    // greater; less takes the entry before it.
    if (found && greater) result = StepPiece(at, 1, kStepKeys);
    else if (less) result = StepPiece(at, -1, kStepEntries);
    else result = ERR_X_NOT_FOUND;
  } else if (!found && less && !greater) {
    result = StepPiece(at, -1, kStepEntries);
  } else {
    result = 0;
  }
  // The handle stands on an entry of unknown ordinal.
  cursor->word1 = result == 0 && at.state == 0 ? 1 : 0;
  cursor->word2 = 0;
  cursor->position3 = TreeChanges(own->tree);
  if (result == X_AFTER_LAST || result == X_BEFORE_FIRST) return -2005;
  if (result != 0) return Map(result);
  ref = EntryRef(IsExtent(own), at.key.data(), static_cast<uint32_t>(at.key.size()), at.data.data(),
                 static_cast<uint32_t>(at.data.size()));
  return 0;
}

int ZrBPlusTreeIndexService::GetCursorKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* key,
                                          ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  transaction_cru_t* at = TreeCursor(cursor);
  if (at == nullptr) return ERR_ZR_NO_CURSOR;
  if (key == nullptr) return ERR_ZR_NO_DATA_STREAM;
  // A handle that stands on no entry gives the code for no entry, and the stream is not touched.
  if (cursor->word1 == 0 || at->state != 0) return -2005;
  // Key and data are taken from what the cursor holds. The tree is not searched again and the
  // cursor does not move.
  Put(key, at->key.data(), static_cast<uint32_t>(at->key.size()));
  ref = EntryRef(IsExtent(own), at->key.data(), static_cast<uint32_t>(at->key.size()), at->data.data(),
                 static_cast<uint32_t>(at->data.size()));
  return 0;
}

int ZrBPlusTreeIndexService::SeekOn(ZrMIMIndexSpec* own, ZrLocalBucketCru* handle, uint32_t length,
                                    const unsigned char* bytes, uint32_t& dataLength, unsigned char* data, int mode) {
  ZrMimCursorState* state = State(handle);
  if (state == nullptr) return ERR_ZR_NO_CURSOR;
  if (state->cursor == nullptr) {
    int made = manager_->CruCreate(Resource(), state->cursor, own->tree);
    if (made < 0) return Map(made);
  }
  int result =
      manager_->SearchData(Resource(), own->tree, *state->cursor, length, bytes, dataLength, data, mode, 0, 0);
  // A seek leaves the cursor on an entry of unknown ordinal.
  handle->word1 = state->cursor->state == 0 ? 1 : 0;
  handle->word2 = 0;
  handle->position3 = TreeChanges(own->tree);
  return result;
}

int ZrBPlusTreeIndexService::SeekKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrIndexDataStream* key,
                                     ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  // Tested before the seek because the state is used again after it, without another test.
  if (State(cursor) == nullptr) return ERR_ZR_NO_CURSOR;
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  if (!Value(key, 0, bytes, length)) return ERR_ZR_NO_DATA_STREAM;
  unsigned char data[256];
  uint32_t dataLength = sizeof data;
  result = SeekOn(own, cursor, length, bytes, dataLength, data, 0);
  if (result != 0) return Map(result);
  // SeekOn has made the tree cursor if it was missing, so it can be used here directly.
  return LoadRef(own, *State(cursor)->cursor, key, data, dataLength, ref);
}

bool ZrBPlusTreeIndexService::SeekKeyOnce(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref,
                                          int& result) {
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return true;
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  if (!Value(key, 0, bytes, length)) {
    result = ERR_ZR_NO_DATA_STREAM;
    return true;
  }
  // The search of a new cursor, as SeekOn makes it, without the cursor.
  unsigned char data[256], stored[256];
  uint32_t dataLength = sizeof data, storedLength = sizeof stored;
  result = manager_->SearchOnce(Resource(), own->tree, length, bytes, dataLength, data, storedLength, stored);
  if (result != 0) result = Map(result);
  else LoadRef(own, stored, storedLength, key, data, dataLength, ref);
  return true;
}

int ZrBPlusTreeIndexService::SeekKeyAndRef(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor,
                                           const ZrIndexDataStream* key, const ZrRef& ref) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  if (State(cursor) == nullptr) return ERR_ZR_NO_CURSOR;
  // An extent entry is settled by its key alone, so the given reference is not compared.
  if (IsExtent(own)) {
    ZrRef scratch;
    return SeekKey(spec, cursor, key, scratch);
  }
  const unsigned char* bytes = nullptr;
  uint32_t length = 0;
  if (!Value(key, 0, bytes, length)) return ERR_ZR_NO_DATA_STREAM;
  unsigned char data[kRefBytes + 2];
  uint32_t dataLength = ZrRef::Store(data, &ref, 0, 1);
  return Map(SeekOn(own, cursor, length, bytes, dataLength, data, 1));
}

// The last entry at or below an inclusive upper bound: a key that begins
// with the bound counts as equal.
int ZrBPlusTreeIndexService::SearchUpper(int tree, transaction_cru_t& cursor, const unsigned char* bound,
                                         uint32_t length) {
  ZrTransactionResource* resource = Resource();
  unsigned char key[256], data[256];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  int result = manager_->SearchData(resource, tree, cursor, length, bound, dataLength, data, 0, 1, 0);
  auto step = [&](int32_t n) {
    keyLength = sizeof key, dataLength = sizeof data;
    return manager_->Step(resource, cursor, n, keyLength, key, dataLength, data);
  };
  if (result == X_AFTER_LAST) {
    // Every key lies below the bound.
    keyLength = sizeof key, dataLength = sizeof data;
    return manager_->Last(resource, tree, cursor, keyLength, key, dataLength, data);
  }
  if (result == ERR_X_NOT_FOUND) {
    // The search stands on the first key above the bound, or, where it
    // took the bound as a whole key (the view of a transaction), on the
    // first key that begins with it: such keys lie in the range.
    if (manager_->GetMIM().CompareKeys(tree, length, bound, static_cast<uint32_t>(cursor.key.size()),
                                       cursor.key.data(), 1) < 0)
      return step(-1);
  } else if (result != 0) {
    return result;
  }
  for (;;) {
    result = step(1);
    if (result == X_AFTER_LAST) {
      // The bound's key is the last one: a step past the end leaves the
      // cursor beyond it, so the range ends on the tree's last entry.
      keyLength = sizeof key, dataLength = sizeof data;
      return manager_->Last(resource, tree, cursor, keyLength, key, dataLength, data);
    }
    if (result != 0) return result;
    if (manager_->GetMIM().CompareKeys(tree, length, bound, static_cast<uint32_t>(cursor.key.size()),
                                       cursor.key.data(), 1) < 0)
      return step(-1);
  }
}

// Both bounds are inclusive. A side whose stream is missing or has no value is passed on as null
// and is not set.
int ZrBPlusTreeIndexService::SelectRange(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexDataStream* lower,
                                         ZrIndexDataStream* upper) {
  const unsigned char *low = nullptr, *high = nullptr;
  uint32_t lowLength = 0, highLength = 0;
  const bool haveLow = Bound(lower, low, lowLength), haveHigh = Bound(upper, high, highLength);
  return SelectBounds(spec, cursor, haveLow ? low : nullptr, lowLength, true, haveHigh ? high : nullptr, highLength,
                      true);
}

// Takes the bounds from search keys, where the equal bit decides whether a bound belongs to the
// range. A null search key stands for a side that is not given.
int ZrBPlusTreeIndexService::SelectRangeBounds(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor,
                                               const ZrMimIdxSearchKey* lower, const ZrMimIdxSearchKey* upper) {
  // Bounds are ready keys here; keys built from member values are not
  // offered yet.
  if ((lower != nullptr && lower->key == nullptr) || (upper != nullptr && upper->key == nullptr))
    return ERR_ZR_NOT_IMPLEMENTED;
  auto length = [](const ZrMimIdxSearchKey* bound) { return bound->keyLength < 255u ? bound->keyLength : 255u; };
  return SelectBounds(spec, cursor, lower != nullptr ? lower->key : nullptr, lower != nullptr ? length(lower) : 0,
                      lower != nullptr && (lower->op & ZrMimIdxSearchKey::kEqual) != 0,
                      upper != nullptr ? upper->key : nullptr, upper != nullptr ? length(upper) : 0,
                      upper != nullptr && (upper->op & ZrMimIdxSearchKey::kEqual) != 0);
}

int ZrBPlusTreeIndexService::SelectBounds(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const unsigned char* low,
                                          uint32_t lowLength, bool lowInclusive, const unsigned char* high,
                                          uint32_t highLength, bool highInclusive) {
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  ZrMimCursorState* state = State(cursor);
  if (state == nullptr) return ERR_ZR_NO_CURSOR;
  if (low == nullptr && high == nullptr) return ERR_ZR_NO_SEARCH_KEY;
  if (state->range == nullptr) state->range = new (std::nothrow) ZrSelectRangeData;
  if (state->range == nullptr) return Map(ERR_X_NO_MEMORY);
  ZrSelectRangeData& range = *state->range;
  ZrTransactionResource* resource = Resource();
  int first = 0;  // the first negative answer wins
  auto note = [&first](int answer) {
    if (answer < 0 && first == 0) first = answer;
  };
  if (low != nullptr) {
    manager_->CruDelete(range.lower);
    result = manager_->CruCreate(resource, range.lower, own->tree);
    if (result == 0) {
      unsigned char data[256];
      uint32_t dataLength = sizeof data;
      result = manager_->SearchData(resource, own->tree, *range.lower, lowLength, low, dataLength, data, 0, 0, 0);
      // Found, or not found with the cursor on the first key above: the
      // lower cursor stands where it belongs, unless an exclusive bound
      // was found: then the next key. Beyond the last key the range is
      // empty.
      if (result == 0 && !lowInclusive) result = StepPiece(*range.lower, 1, kStepKeys);
      if (result == ERR_X_NOT_FOUND) result = 0;
      else if (result == X_AFTER_LAST) result = -2005;
    }
    note(Map(result));
  }
  if (high != nullptr) {
    manager_->CruDelete(range.upper);
    result = manager_->CruCreate(resource, range.upper, own->tree);
    if (result == 0) result = highInclusive ? SearchUpper(own->tree, *range.upper, high, highLength)
                                            : SearchBelow(own->tree, *range.upper, high, highLength);
    if (result == X_BEFORE_FIRST) result = -2005;  // every key lies at or above the bound
    note(Map(result));
  }
  // A new range: the cursor's ordinal counts from nowhere. A range that
  // could not be selected (an empty one among them) is none: its holder
  // drops it, and the cursor walks the whole index again.
  cursor->word1 = 0;
  cursor->word2 = 0;
  if (first != 0) DropRange(*state);
  return first;
}

void ZrBPlusTreeIndexService::DropRange(ZrMimCursorState& state) {
  if (state.range == nullptr) return;
  manager_->CruDelete(state.range->lower);
  manager_->CruDelete(state.range->upper);
  delete state.range;
  state.range = nullptr;
}

// The last entry below an exclusive upper bound.
int ZrBPlusTreeIndexService::SearchBelow(int tree, transaction_cru_t& cursor, const unsigned char* bound,
                                         uint32_t length) {
  ZrTransactionResource* resource = Resource();
  unsigned char key[256], data[256];
  uint32_t keyLength = sizeof key, dataLength = sizeof data;
  // The search stands on the first entry of the bound's key. With the keys 10, 20, 20 and 30 and
  // the bound 20, one entry back is 10. If nothing lies below the bound, the step gives the code
  // for before the first entry, which SelectBounds turns into an empty range.
  int result = manager_->SearchData(resource, tree, cursor, length, bound, dataLength, data, 0, 0, 0);
  if (result == X_AFTER_LAST) {
    keyLength = sizeof key, dataLength = sizeof data;
    return manager_->Last(resource, tree, cursor, keyLength, key, dataLength, data);
  }
  // Found (on the key's first value) or not found (on the first key
  // above): the entry before it.
  if (result == 0 || result == ERR_X_NOT_FOUND) return StepPiece(cursor, -1, kStepEntries);
  return result;
}

int ZrBPlusTreeIndexService::CreateCursor(int stepMode, const ZrIndexSpec* spec, ZrLocalBucketCru*& cursor) {
  cursor = nullptr;
  int result = 0;
  ZrMIMIndexSpec* own = Check(spec, result);
  if (own == nullptr) return result;
  // The cursor walks the logical index of the bucket's entry that holds
  // the handle (the all-set: 0 or -2).
  const ZrBkIdxSpecEntry* entry = own->GetOwnerEntry();
  const int16_t number = entry != nullptr ? entry->GetIndexNumber() : static_cast<int16_t>(own->GetIndexNumber());
  auto* handle = new (std::nothrow) ZrLocalBucketCru(base_, number);
  auto* state = new (std::nothrow) ZrMimCursorState;
  if (handle == nullptr || state == nullptr) {
    delete handle;
    delete state;
    return Map(ERR_X_NO_MEMORY);
  }
  state->stepMode = static_cast<int16_t>(stepMode);
  result = manager_->CruCreate(Resource(), state->cursor, own->tree);
  if (result != 0) {
    delete state;
    delete handle;
    return result;
  }
  handle->serviceCursor = state;
  handle->position3 = TreeChanges(own->tree);
  cursor = handle;
  return result;
}

// Frees the handle and all that hangs on it. The tree cursors are deleted directly and not through
// manager_, which is null after CloseSession, so handles can still be freed then.
int ZrBPlusTreeIndexService::DeleteCursor(ZrLocalBucketCru*& cursor) {
  if (cursor == nullptr) return ERR_ZR_NO_CURSOR;
  if (ZrMimCursorState* state = State(cursor)) {
    delete state->cursor;
    if (state->range != nullptr) {
      delete state->range->lower;
      delete state->range->upper;
      delete state->range;
    }
    delete state;
  }
  // Cleared before the handle is deleted, so that it does not hold a pointer to freed state.
  cursor->serviceCursor = nullptr;
  delete cursor;
  cursor = nullptr;
  return 0;
}

// Makes target equal to source, whichever of the two exists. A null source frees the target. A
// missing target is first created in the resource and tree of the source. CopyCursor uses it for
// the cursor and for both bounds.
int ZrBPlusTreeIndexService::CopyOrFree(transaction_cru_t*& target, const transaction_cru_t* source) {
  if (source == nullptr) return manager_->CruDelete(target);
  if (target == nullptr) {
    int result = manager_->CruCreate(source->resource, target, source->tree);
    if (result < 0) return Map(result);
  }
  return Map(manager_->CruCopy(*target, *source));
}

int ZrBPlusTreeIndexService::CopyCursor(ZrLocalBucketCru* target, const ZrLocalBucketCru* source) {
  ZrMimCursorState* from = State(source);
  if (target == nullptr || from == nullptr) return ERR_ZR_NO_CURSOR;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  ZrMimCursorState* to = State(target);
  if (to == nullptr) {
    to = new (std::nothrow) ZrMimCursorState;
    if (to == nullptr) return Map(ERR_X_NO_MEMORY);
    target->serviceCursor = to;
  }
  to->stepMode = from->stepMode;
  target->position1 = source->position1;
  target->position2 = source->position2;
  target->position3 = source->position3;
  target->word1 = source->word1;
  target->word2 = source->word2;
  int result = CopyOrFree(to->cursor, from->cursor);
  if (result < 0) return result;
  if (from->range == nullptr) {
    DropRange(*to);
    return 0;
  }
  if (to->range == nullptr) to->range = new (std::nothrow) ZrSelectRangeData;
  if (to->range == nullptr) return Map(ERR_X_NO_MEMORY);
  result = CopyOrFree(to->range->lower, from->range->lower);
  if (result < 0) return result;
  result = CopyOrFree(to->range->upper, from->range->upper);
  return result < 0 ? result : 0;
}

int ZrBPlusTreeIndexService::CompareCursors(const ZrLocalBucketCru* left, const ZrLocalBucketCru* right) {
  const transaction_cru_t* a = TreeCursor(left);
  const transaction_cru_t* b = TreeCursor(right);
  if (a == nullptr || b == nullptr) return ERR_ZR_NO_CURSOR;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  // Gives the order of the two positions, below 0 when the left one comes first. The result is not
  // mapped, and it shares the return value with the error codes above.
  return manager_->CruCompare(*a, *b);
}

// Tests the place of one handle against the range of another. It returns 0 inside the range, -2005
// outside it and -2998 if the first handle has no range.
int ZrBPlusTreeIndexService::CheckCursorRange(ZrLocalBucketCru* range, ZrLocalBucketCru* cursor) {
  const transaction_cru_t* at = TreeCursor(cursor);
  if (at == nullptr) return ERR_ZR_NO_CURSOR;
  if (!IsSessionOpen()) return ERR_ZR_NO_SESSION;
  ZrMimCursorState* holder = State(range);
  if (holder == nullptr || holder->range == nullptr) return -2998;
  const ZrSelectRangeData& bounds = *holder->range;
  // Both bounds lie inside the range, so just a position strictly beyond one of them fails. A side
  // without a bound is not tested.
  if (bounds.lower != nullptr && manager_->CruCompare(*at, *bounds.lower) < 0) return -2005;
  if (bounds.upper != nullptr && manager_->CruCompare(*at, *bounds.upper) > 0) return -2005;
  return 0;
}
