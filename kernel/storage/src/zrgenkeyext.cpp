// The generic key extractor's call (trace line, parameters, walk) and its
// walker: which members are followed, which values are taken and how, and
// the references followed once.
#include "zrgenkeyext.h"

#include <cstring>

#include "zrbase.h"
#include "zrblob.h"
#include "zrconfiglookup.h"
#include "zrconsole.h"
#include "zrerrcodes.h"
#include "zridxstream.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

// Values of this type are read as ZrString in HandleBaseType, and it is the one type the walker
// takes until SetIncludeTypes is called.
const char kStringType = 11;
const char kBlobType = 18;

// Every value of a parameter, in order.
std::vector<ZrString> Values(ZrParameterSet& parameters, const char* name) {
  // Find moves `position` on from hit to hit, so it must keep its value between the calls. Each
  // value is copied into the vector, and a parameter that is not set gives an empty list.
  std::vector<ZrString> values;
  uint32_t position = 0;
  const ZrString* value = nullptr;
  while (parameters.Find(ZrString(name), value, &position) == 0 && value != nullptr) values.push_back(*value);
  return values;
}

// Without a configuration, or when the key is not found under "debug", tracing is off; any value
// other than 0 turns it on.
bool Tracing() {
  int32_t value = 0;
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  const char* debug[] = {"debug", nullptr};
  if (config == nullptr || config->Get("genericIndexExtractor", value, debug) != 0) return false;
  return value != 0;
}

// "GenericIndexExtractor::FillKeyStream <class>.<path...> Object <high>-<low>
// PersParams: <n> TransParams: <n>".
void Trace(ZrMetaType* desc, ZrMemberPath* path, ZrObject* object, ZrParameterSet& persistent,
           const ZrParameterSet* transient) {
  smp_io* console = GetConsole();
  if (console == nullptr) return;
  *console << "GenericIndexExtractor::FillKeyStream " << (desc != nullptr ? desc->GetName().StrGet() : "");
  // A null path means the whole object is walked, so the line then shows the class name alone.
  if (path != nullptr) {
    for (unsigned long i = 0; i < path->GetNumElements(); ++i) {
      ZrString name;
      path->GetElementName(i, name);
      *console << "." << name.StrGet();
    }
  }
  const ZrObjId& id = object->GetObjectId();
  *console << " Object " << static_cast<unsigned long>(id.high) << "-" << static_cast<unsigned long>(id.low)
           << " PersParams: " << static_cast<unsigned long>(persistent.GetNum())
           << " TransParams: " << static_cast<unsigned long>(transient != nullptr ? const_cast<ZrParameterSet*>(transient)->GetNum() : 0)
           << "\n";
}

// The type manager of the walk: the object's database's, else the
// process's, else one without database.
ZrTypeMgr* TypesFor(ZrObject* object) {
  ZrBase* base = object->GetBase();
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  ZrTypeMgr* types = DefaultTypeMgr(nullptr);
  if (types != nullptr) return types;
  // Built at the first call that gets this far and shared by the later ones. The caller never owns
  // the manager it is given.
  static ZrTypeMgr standalone(5);
  return &standalone;
}

}  // namespace

// ---- GenericIndexKeyExtractor

GenericIndexKeyExtractor::GenericIndexKeyExtractor() : ZrIndexKeyExtractor(ZrString("generic")) {}
GenericIndexKeyExtractor::~GenericIndexKeyExtractor() = default;

const ZrString& GenericIndexKeyExtractor::GetName() const {
  static const ZrString name("generic");
  return name;
}

int GenericIndexKeyExtractor::CanFillFromBuffer() const { return 0; }
int GenericIndexKeyExtractor::CanFillFromObject() const { return 1; }

int GenericIndexKeyExtractor::FillKeyStream(ZrObject* object, ZrMetaTypeHandle* handle, ZrMemberPath* path,
                                            ZrIndexDataStream& stream, ZrParameterSet& persistentParameters,
                                            const ZrParameterSet* transientParameters) {
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A handle decides which class description drives the walk; the object's own type serves only
  // when there is none.
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : object->GetMetaType();
  // Step 1: the trace, read at every call.
  if (Tracing()) Trace(desc, path, object, persistentParameters, transientParameters);
  // The trace comes before this check, so a call refused for its type is still traced; Trace copes
  // with a null `desc`.
  ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_INVALID_PARAMETER;

  // Step 2: the lists of the parameters.
  ZrTypeMgr* types = TypesFor(object);
  GenericIndexExtractorWalker walker(types, &stream, path);
  for (const ZrString& name : Values(persistentParameters, "excludeMembers")) walker.Exclude(name);
  for (const ZrString& name : Values(persistentParameters, "includeMembers")) walker.Include(name);
  std::vector<char> includeTypes;
  for (const ZrString& name : Values(persistentParameters, "includeType")) {
    char id = 0;
    // A type name the manager does not know is skipped. If no name is left, SetIncludeTypes is not
    // called and the walker keeps its default of strings only.
    if (types->Name2ZrTypeId(name.StrGet(), id) == 0) includeTypes.push_back(id);
  }
  if (!includeTypes.empty()) walker.SetIncludeTypes(includeTypes);

  // Step 3: the walk; the object itself counts as followed.
  walker.FirstVisit(object);
  // The object was marked just above, so a reference leading back to it finds it already visited
  // and is not walked again.
  if (cls->Cast2ZrMetaPersClass() != nullptr)
    walker(cls, object);
  else
    walker(cls, static_cast<void*>(object));
  return 0;
}

// ---- GenericIndexExtractorWalker

GenericIndexExtractorWalker::GenericIndexExtractorWalker(ZrTypeMgr* types, ZrIndexDataStream* stream,
                                                         ZrMemberPath* path)
    : ZrObjectWalker(types), stream_(stream), path_(path), includeTypes_{kStringType} {}
GenericIndexExtractorWalker::~GenericIndexExtractorWalker() = default;

// The comparison is exact and uses the bare member name, without class or path, so a listed name
// matches at every depth of the walk.
bool GenericIndexExtractorWalker::Listed(const std::vector<std::string>& names, const ZrMember* member) const {
  if (member == nullptr) return false;
  const char* name = member->GetName().StrGet();
  for (const std::string& listed : names)
    if (listed == name) return true;
  return false;
}

// Exclusion is tested first and cuts off everything below the member, even one that lies on the
// path. With a path a.b, only a passes at depth 0 and only b at depth 1; at depth 2 the path is
// used up and all members below b pass.
int GenericIndexExtractorWalker::HandleMember(void* address, ZrMember* member) {
  if (member == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (Listed(exclude_, member)) return 0;
  const bool onPath = path_ != nullptr && depth_ < path_->GetNumElements();
  if (onPath && path_->GetElement(depth_) != member) return 0;
  // The base call can come back here for nested members, so the outer member and the depth are put
  // back afterwards for the siblings that follow.
  ZrMember* outer = current_;
  current_ = member;
  if (onPath) ++depth_;
  int result = ZrObjectWalker::HandleMember(address, member);
  if (onPath) --depth_;
  current_ = outer;
  return result;
}

// A space ends each value: "ab" adds three bytes, and an empty or null value adds the space alone.
void GenericIndexExtractorWalker::Take(const char* bytes, uint32_t length) {
  std::string value(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  value += ' ';
  stream_->Append(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
}

int GenericIndexExtractorWalker::HandleBaseType(void* address, char type, unsigned long) {
  if (address == nullptr) return 0;
  // The two lists add to each other: a member listed by name is taken whatever its type, and a
  // listed type is taken under any member that is not excluded.
  bool taken = Listed(include_, current_);
  for (char listed : includeTypes_) taken = taken || listed == type;
  if (!taken) return 0;
  if (type == kStringType) {
    const auto* text = static_cast<const ZrString*>(address);
    // The characters without terminator; 16-bit code sets (above 224)
    // take two bytes a character.
    const uint32_t width = text->GetCodeSet() > 224 ? 2 : 1;
    Take(text->StrGet(), uint32_t{text->Len()} * width);
  } else if (type == kBlobType) {
    const auto* blob = static_cast<const ZrBlob*>(address);
    // A blob without content still adds its separating space.
    const int32_t length = blob->Length();
    Take(length > 0 ? blob->Seek(0, length) : nullptr, length > 0 ? static_cast<uint32_t>(length) : 0);
  } else if (types_ != nullptr) {
    // Other types go into the key as printed text. Without a type manager they add nothing, not
    // even the space.
    ZrString printed;
    types_->PrintToZrString(type, printed, address, nullptr, 1);
    Take(printed.StrGet(), printed.Len());
  }
  return 0;
}

namespace {

// Database, high and low part are packed into one number: 1, 2 and 3 give 0x0001000200000003. The
// class number is the second half of the key.
std::pair<uint64_t, uint64_t> KeyOf(const ZrRef& ref) {
  return {(uint64_t{ref.database} << 48) | (uint64_t{ref.id.high} << 32) | ref.id.low, ref.classId.number};
}

}  // namespace

// True only the first time an object is seen. One without a valid identity is told apart by its
// address, with 0 in the first half of the key.
bool GenericIndexExtractorWalker::FirstVisit(ZrObject* object) {
  ZrRef ref;
  object->GetID(ref);
  if (ref.IsValid()) return visited_.insert(KeyOf(ref)).second;
  return visited_.insert({0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object))}).second;
}

int GenericIndexExtractorWalker::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass* cls) {
  if (object == nullptr || *object == nullptr) return 0;
  // This ends cycles, and an object reached by two ways adds its values only once.
  if (!FirstVisit(*object)) return 0;
  // The depth is not reset for the target, so the next path element is matched against the
  // target's own members.
  unsigned long depth = depth_;
  int result = ZrObjectWalker::HandleZrObjectPtr(object, cls);
  depth_ = depth;
  return result;
}

// The loaded target passes through HandleZrObjectPtr, which remembers it
// under its own identity, the reference's: marking the reference before
// the load would make the walk refuse the very object it loaded.
int GenericIndexExtractorWalker::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand* desc) {
  // An invalid reference, or one whose target was already visited, is passed over without loading
  // anything.
  if (reference == nullptr || reference->GetRef().IsInvalid()) return 0;
  const std::pair<uint64_t, uint64_t> key = KeyOf(reference->GetRef());
  if (visited_.count(key) != 0) return 0;
  const int result = ZrObjectWalker::HandleOnDemand(reference, desc);
  // After a failure the key is not added here. After a success the target may already have added
  // it, and the set ignores the repeat.
  if (result == 0) visited_.insert(key);
  return result;
}
