// Result tables: object forms, the form builder and the flat printer (see
// zroqlprint.h).
#include "zroqlprint.h"

#include <algorithm>
#include <new>
#include <vector>

#include "zrbase.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zroqlconsole.h"
#include "zrtypemgr.h"

namespace {

// A null StrGet becomes an empty string here, because building a std::string from a null pointer
// is undefined. The other functions can then take sizes and join names without a check of their
// own.
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// The name may lie in the local buffer, so it is returned as a std::string copy and not as the
// pointer. Without a type manager, or for a type without a name, the result is empty and the
// column shows a blank type.
std::string TypeName(ZrTypeMgr* types, char type) {
  if (types == nullptr) return "";
  char buffer[64] = {};
  const char* name = types->NameGet(type, buffer);
  return name != nullptr ? name : "";
}

// The name of the class an on-demand reference or set element refers to.
std::string ReferencedName(ZrMetaType* desc) {
  // The linked description is preferred; the link name serves when the link gives no description.
  // With neither, the name is empty and a caller shows just its own decoration, such as "*".
  ZrMetaType* target = desc != nullptr ? desc->GetLinkDesc() : nullptr;
  if (target != nullptr) return Text(target->GetName());
  const char* link = desc != nullptr ? desc->GetLinkName() : nullptr;
  return link != nullptr ? link : "";
}

std::string ElementName(ZrMetaTypeHandle* handle) {
  ZrMetaType* element = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return element != nullptr ? Text(element->GetName()) : "";
}

// A zeroed block standing for an instance of the class while the builder
// walks its description: the handlers read only descriptions.
struct Scratch {
  // The vector zeroes its bytes, so a pointer read from the block by mistake is null and not
  // random. A size of 0 counts as 1, and 64 spare bytes follow: an instance size of 40 gives 104
  // bytes, a size of 0 gives 65.
  explicit Scratch(ZrMetaClass* cls) : bytes(std::max<uint32_t>(cls->GetInstanceSize(), 1) + 64) {}
  void* Address() { return bytes.data(); }
  std::vector<unsigned char> bytes;
};

}  // namespace

// ---- The form.
ZrObjectForm::ZrObjectForm(ZrBase* base) : base_(base), builder_(nullptr) {
  // Without a base, or when the allocation fails, builder_ stays null. The form still takes single
  // columns, but AddClass then returns kZrOqlNoBuilder.
  if (base != nullptr) builder_ = new (std::nothrow) ZrFormBuilder(base->GetTypeMgr());
  Reset();
}

ZrObjectForm::~ZrObjectForm() { delete builder_; }

ZrTypeMgr* ZrObjectForm::GetTypeMgr() const { return base_ != nullptr ? base_->GetTypeMgr() : nullptr; }

void ZrObjectForm::Reset() {
  for (ZrFormColumn& column : columns_) column = ZrFormColumn();
  count_ = 0;
}

// Appends at count_ and returns -1 once kMaxColumns are in use. The width is the longer of name
// and type plus 2, one for the blank after "|" and one for padding: "age" with a type name of 5
// characters gives 5 + 2 = 7.
int ZrObjectForm::AddColumn(const ZrString& name, const ZrString& typeName) {
  if (count_ >= kMaxColumns) return -1;
  ZrFormColumn& column = columns_[count_++];
  column.name = name;
  column.typeName = typeName;
  column.extra = ZrString("");
  column.width = static_cast<int32_t>(std::max(Text(name).size(), Text(typeName).size())) + 2;
  column.active = 1;
  return 0;
}

int ZrObjectForm::AddBaseTypeColumn(char type, const ZrString& name) {
  return AddColumn(name, ZrString(TypeName(GetTypeMgr(), type).c_str()));
}

// Later columns move down one place, so their indexes change and a caller that removes several
// should go from the highest index to the lowest. The freed last slot is reset so that no old name
// stays in it.
void ZrObjectForm::RemoveColumn(int32_t index) {
  if (index < 0 || index >= count_) return;
  for (int32_t i = index; i + 1 < count_; ++i) columns_[i] = columns_[i + 1];
  columns_[--count_] = ZrFormColumn();
}

int ZrObjectForm::AddClass(ZrMetaClass* cls, unsigned short arrays, unsigned short embedded) {
  if (builder_ == nullptr) return kZrOqlNoBuilder;
  return builder_->Build(this, cls, arrays, embedded);
}

// Yields exactly width - 1 characters, cut or filled with blanks; the blank that follows each "|"
// makes up the last one. With width 7, "abcdefgh" becomes "abcdef" and "ab" gets four blanks. An
// index outside the form returns the text unchanged.
std::string ZrObjectForm::FitToColumn(int32_t index, const std::string& text) const {
  if (index < 0 || index >= count_) return text;
  size_t room = columns_[index].width > 0 ? static_cast<size_t>(columns_[index].width - 1) : 0;
  std::string fitted = text.substr(0, room);
  fitted.resize(room, ' ');
  return fitted;
}

// Builds three lines: names, types and a rule of dashes. Each starts with a four-character field
// for the row number. A column of width 7 takes a blank and 6 characters in the first two lines
// and 7 dashes in the third, so the bars line up. The text is also kept in header_, without the
// final line end.
void ZrObjectForm::PrintHeader(ZrOqlConsole& console) {
  std::string header = "|    | ";
  for (int32_t i = 0; i < count_; ++i)
    if (columns_[i].active) header += FitToColumn(i, Text(columns_[i].name)) + "| ";
  header += "\n|    | ";
  for (int32_t i = 0; i < count_; ++i)
    if (columns_[i].active) header += FitToColumn(i, Text(columns_[i].typeName)) + "| ";
  header += "\n|----|";
  for (int32_t i = 0; i < count_; ++i)
    if (columns_[i].active) header += std::string(static_cast<size_t>(columns_[i].width), '-') + "|";
  header_ = ZrString(header.c_str());
  console << header.c_str();
  endl(console);
}

// Cell 0 also writes the bar that closes the row number, since PrintRowNumber leaves it open. Text
// for an inactive column or an index past the form is dropped, so a row with more values than the
// form has columns is cut off.
void PrintCell(const ZrObjectForm& form, ZrOqlConsole& console, int32_t index, const std::string& text) {
  if (index < 0 || index >= form.GetCount() || form.Column(index).active == 0) return;
  if (index == 0) console << "| ";
  console << form.FitToColumn(index, text).c_str() << "| ";
}

void PrintRowNumber(ZrOqlConsole& console, long row) { console << "|" << row; }

void PrintText(ZrOqlConsole& console, const std::string& text) { console << text.c_str() << "| "; }

// ---- The form builder.
int ZrFormBuilder::Build(ZrObjectForm* form, ZrMetaClass* cls, unsigned short arrays, unsigned short embedded) {
  if (form == nullptr) return kZrOqlNoForm;
  // The class must be checked before the scratch block is made, since its constructor reads the
  // instance size through the pointer.
  if (cls == nullptr) return -3012;
  form_ = form;
  arrays_ = arrays;
  embedded_ = embedded;
  inArray_ = 0;
  path_.clear();
  typeName_.clear();
  // The block has to outlive the walk, because the handlers are passed addresses inside it.
  Scratch scratch(cls);
  int rc = (*this)(cls, scratch.Address());
  // The form belongs to the caller, so the pointer is not kept beyond the walk. Only negative
  // walker results are errors; positive ones are returned as 0.
  form_ = nullptr;
  return rc < 0 ? rc : 0;
}

void ZrFormBuilder::Column() {
  // A full form ignores further columns.
  if (inArray_ == 0) form_->AddColumn(ZrString(path_.c_str()), ZrString(typeName_.c_str()));
}

// The returned text leaves the angle bracket open; the set handlers append the element name and
// then ">" or "*>".
const char* ZrFormBuilder::SetKindPrefix(int32_t kind) {
  switch (kind) {
    case 1: return "cset<";
    case 2: return "lset<";
    case 3: return "hset<";
    case 4: return "allset<";
    default: return "set<";
  }
}

int ZrFormBuilder::HandleMember(void* address, ZrMember* member) {
  if (member == nullptr) return -2002;
  // Path and type name are saved on entry and put back on exit, also after an error. The next
  // member thus starts from the prefix of its own object and not from the name of the one before
  // it.
  const std::string path = path_;
  const std::string typeName = typeName_;
  path_ += Text(member->GetName());
  int rc = 0;
  if ((member->GetModifier() & ZR_MOD_ARRAY) != 0) {
    if (arrays_ != 0) {
      // The "#" holds the place of the index. The base class walks the elements, and
      // HandleArrayElement writes each index between these brackets, so a member "xy" gives
      // "xy[0]", "xy[1]" and so on.
      path_ += "[#]";
      rc = ZrObjectWalker::HandleMember(address, member);
    } else {
      // An array that is not expanded gets one column. The element is walked with inArray_ set, so
      // Column adds nothing and the walk only leaves the element's type name. The old value is
      // restored before the final Column call, so an array inside another such array still adds
      // none.
      const uint16_t outer = inArray_;
      inArray_ = 1;
      rc = member->ApplyWalker(address, this);
      inArray_ = outer;
      typeName_ += "[" + std::to_string(member->GetNumArrItems()) + "]";
      Column();
    }
  } else {
    rc = member->ApplyWalker(address, this);
  }
  path_ = path;
  typeName_ = typeName;
  return rc;
}

int ZrFormBuilder::HandleArrayElement(void* address, ZrMember* member, unsigned long index) {
  // The search runs from the right, so in "a[1].b[#]" only the inner index changes. Whatever
  // stands between the brackets is replaced, which lets "[0]" from the previous element become
  // "[1]".
  size_t open = path_.rfind('[');
  size_t close = open != std::string::npos ? path_.find(']', open) : std::string::npos;
  if (close != std::string::npos) path_.replace(open + 1, close - open - 1, std::to_string(index));
  return ZrObjectWalker::HandleArrayElement(address, member, index);
}

int ZrFormBuilder::HandleBaseType(void*, char type, unsigned long) {
  typeName_ = TypeName(types_, type);
  Column();
  return 0;
}

int ZrFormBuilder::HandleZrObjectPtr(ZrObject**, ZrMetaPersClass* cls) {
  typeName_ = (cls != nullptr ? Text(cls->GetName()) : "") + "*";
  Column();
  return 0;
}

int ZrFormBuilder::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  if (cls == nullptr) return -2002;
  // Expanded objects add their members as separate columns with a dotted path, such as
  // "outer.inner". Otherwise the object takes one column that shows its class name.
  if (embedded_ != 0) {
    const std::string path = path_;
    path_ += ".";
    int rc = ZrObjectWalker::HandleEmbeddedObject(address, cls);
    path_ = path;
    return rc;
  }
  typeName_ = Text(cls->GetName());
  Column();
  return 0;
}

int ZrFormBuilder::HandleOnDemand(ZrOnDemand*, ZrMetaOnDemand* desc) {
  typeName_ = ReferencedName(desc) + "*";
  Column();
  return 0;
}

int ZrFormBuilder::HandleTypeSet(ZrSet*, ZrMetaTypeSet* desc) {
  if (desc == nullptr) return -2002;
  typeName_ = std::string(SetKindPrefix(desc->GetSetType())) + TypeName(types_, desc->GetTypeId()) + ">";
  Column();
  return 0;
}

int ZrFormBuilder::HandleNonPersClassSet(ZrSet*, ZrMetaNonPersClassSet* desc) {
  if (desc == nullptr) return -2002;
  typeName_ = std::string(SetKindPrefix(desc->GetSetType())) + ElementName(desc->GetElementHandle()) + ">";
  Column();
  return 0;
}

int ZrFormBuilder::HandlePersClassSet(ZrObjectSet*, ZrMetaPersClassSet* desc) {
  if (desc == nullptr) return -2002;
  typeName_ = std::string(SetKindPrefix(desc->GetSetType())) + ElementName(desc->GetElementHandle()) + "*>";
  Column();
  return 0;
}

int ZrFormBuilder::HandleOnDemandSet(ZrObjectSet*, ZrMetaOnDemandSet* desc) {
  if (desc == nullptr) return -2002;
  // The element is the on-demand description of the referenced class.
  ZrMetaType* element = desc->GetLinkDesc();
  typeName_ = std::string(SetKindPrefix(desc->GetSetType())) + ReferencedName(element) + "*>";
  Column();
  return 0;
}

int ZrFormBuilder::HandlePersContainer(ZrObject*, ZrMetaPersContainer* desc) {
  if (desc == nullptr) return -2002;
  typeName_ += Text(desc->GetName());
  Column();
  return 0;
}

// ---- The flat printer.
ZrFlatPrt::ZrFlatPrt(ZrBase* base, ZrOqlConsole* console)
    : ZrObjectWalker(base != nullptr ? base->GetTypeMgr() : nullptr), base_(base), console_(console) {}

// The counter moves on even when PrintCell drops the text, so later values keep to their own
// columns.
void ZrFlatPrt::Cell(const std::string& text) { PrintCell(*form_, *console_, column_++, text); }

// Cells are matched to columns by position only. The form must therefore have been built for the
// same class with the same arrays and embedded settings, or values land under the wrong headings.
int ZrFlatPrt::PrintObject(void* address, ZrMetaClass* cls, ZrObjectForm* form, long row, unsigned short arrays,
                           unsigned short embedded) {
  if (form == nullptr || console_ == nullptr) return kZrOqlNoForm;
  arrays_ = arrays;
  embedded_ = embedded;
  form_ = form;
  column_ = 0;
  path_.clear();
  PrintRowNumber(*console_, row);
  // A null object or class is no error: the row then holds its number alone.
  int rc = address != nullptr && cls != nullptr ? (*this)(cls, address) : 0;
  endl(*console_);
  return rc < 0 ? rc : 0;
}

int ZrFlatPrt::PrintValue(void* value, char type, ZrObjectForm* form, long row) {
  if (form == nullptr || console_ == nullptr) return kZrOqlNoForm;
  form_ = form;
  column_ = 0;
  PrintRowNumber(*console_, row);
  int rc = value != nullptr ? HandleBaseType(value, type, 1) : 0;
  endl(*console_);
  return rc;
}

void ZrFlatPrt::PrintErrorRow(ZrObjectForm*, long row, const std::string& text) {
  if (console_ == nullptr) return;
  PrintRowNumber(*console_, row);
  PrintText(*console_, text);
  endl(*console_);
}

int ZrFlatPrt::HandleMember(void* address, ZrMember* member) {
  if (member == nullptr) return -2002;
  const std::string path = path_;
  path_ += Text(member->GetName());
  int rc = 0;
  if ((member->GetModifier() & ZR_MOD_ARRAY) != 0) {
    if (arrays_ != 0) {
      path_ += "[#]";
      rc = ZrObjectWalker::HandleMember(address, member);
    } else {
      // One cell for the whole array, matching the single column that the form builder adds when
      // arrays are not expanded.
      Cell("array");
    }
  } else {
    rc = member->ApplyWalker(address, this);
  }
  path_ = path;
  return rc;
}

int ZrFlatPrt::HandleArrayElement(void* address, ZrMember* member, unsigned long index) {
  size_t mark = path_.rfind('#');
  if (mark != std::string::npos) path_.replace(mark, 1, std::to_string(index));
  return ZrObjectWalker::HandleArrayElement(address, member, index);
}

// A count of 0 is printed as 1. Without a type manager or an address the cell is blank but still
// written, which keeps the cells after it in place.
int ZrFlatPrt::HandleBaseType(void* address, char type, unsigned long count) {
  ZrString text("");
  if (types_ != nullptr && address != nullptr)
    types_->PrintToZrString(type, text, address, nullptr, count > 0 ? static_cast<uint32_t>(count) : 1);
  Cell(Text(text));
  return 0;
}

int ZrFlatPrt::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) {
  if (object == nullptr || *object == nullptr) {
    Cell("empty");
    return 0;
  }
  ZrString info("");
  (*object)->GetInfo(&info);
  Cell(Text(info));
  return 0;
}

int ZrFlatPrt::HandleEmbeddedObject(void* address, ZrMetaClass* cls) {
  if (embedded_ == 0) {
    Cell("embedded object");
    return 0;
  }
  return ZrObjectWalker::HandleEmbeddedObject(address, cls);
}

int ZrFlatPrt::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) {
  if (reference == nullptr || reference->GetRef().IsInvalid()) {
    Cell("empty");
    return 0;
  }
  const ZrObjId& id = reference->GetRef().id;
  // For high 1, low 2 and base 3 the cell reads "(1/2#3)". Only the stored id is read; the
  // referenced object is not loaded.
  Cell("(" + std::to_string(id.high) + "/" + std::to_string(id.low) + "#" + std::to_string(id.base) + ")");
  return 0;
}

// The set handlers write a fixed text and never touch the set, so a null set prints the same. Each
// writes one cell for the one column its counterpart in the builder adds.
int ZrFlatPrt::HandleTypeSet(ZrSet*, ZrMetaTypeSet*) {
  Cell("ZrSet*");
  return 0;
}

int ZrFlatPrt::HandleNonPersClassSet(ZrSet*, ZrMetaNonPersClassSet*) {
  Cell("ZrSet*");
  return 0;
}

int ZrFlatPrt::HandlePersClassSet(ZrObjectSet*, ZrMetaPersClassSet*) {
  Cell("ZrObjectSet*");
  return 0;
}

int ZrFlatPrt::HandleOnDemandSet(ZrObjectSet*, ZrMetaOnDemandSet*) {
  Cell("ZrOnDemandSet*");
  return 0;
}

int ZrFlatPrt::HandlePersContainer(ZrObject*, ZrMetaPersContainer*) {
  Cell("d_Collection");
  return 0;
}
