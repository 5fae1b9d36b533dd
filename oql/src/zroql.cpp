// The interpreter ZrOql (see zroql.h): its parts, made in the order type
// system, error manager, tree, parser, analyser, and the steps of one
// statement from the cleared error manager to the wrapped result.
#include "zroql.h"

#include <new>

#include "zrbase.h"
#include "zrclassdict.h"
#include "zroqlanalyser.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zroqlparser.h"
#include "zroqlresdesc.h"
#include "zroqlstack.h"
#include "zroqltree.h"
#include "zroqltypesys.h"
#include "zrquerycreator.h"

namespace {

bool IsOpen(ZrBase* base) { return base != nullptr && base->GetState() == ZrBaseOpened; }

}  // namespace

ZrOql::ZrOql(const ZrBase* base)
    : base_(const_cast<ZrBase*>(base)),
      dictionary_(nullptr),
      typeSystem_(new (std::nothrow) ZrOqlTypeSys),
      errors_(new (std::nothrow) ZrOqlErrorMgr),
      tree_(nullptr),
      parser_(nullptr),
      descs_(nullptr),
      analyser_(nullptr) {
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  dictionary_ = dict;
  tree_ = new (std::nothrow) ZrOqlTree(base_, typeSystem_, errors_);
  parser_ = new (std::nothrow) ZrOqlParser(tree_, typeSystem_, errors_);
  // The analyser's creator finds and adds the result set descriptions in
  // the base's dictionary.
  descs_ = new (std::nothrow) ZrOqlClassDescDict(dict);
  ZrQueryCreator* creator = new (std::nothrow) ZrQueryCreator(base_, typeSystem_, errors_, descs_);
  if (creator != nullptr)
    analyser_ = new (std::nothrow) ZrOqlAnalyser(base_, tree_, typeSystem_, errors_, 1, creator);
  if (analyser_ == nullptr) delete creator;
  ZrOqlLookUpStack();
}

ZrOql::~ZrOql() {
  if (parser_ != nullptr) parser_->SetTree(nullptr);
  delete parser_;
  delete tree_;
  if (errors_ != nullptr) errors_->Clear();
  delete errors_;
  delete typeSystem_;
  delete analyser_;
  delete descs_;
}

int ZrOql::Query(const ZrString& text, ZrOqlResult*& result) {
  result = nullptr;
  // The interpreter relies on every part; without one nothing can run.
  if (typeSystem_ == nullptr || errors_ == nullptr || tree_ == nullptr || parser_ == nullptr ||
      analyser_ == nullptr)
    return -2030;
  // 1, 2. A cleared error manager and an open database.
  errors_->Clear();
  int rc = 0;
  if (!IsOpen(base_) || !IsOpen(dictionary_)) {
    errors_->AddError(ZrOqlError(-3006, "no Korvex database opened"));
    rc = -3006;
  }
  // 3, 4. Fresh types, the debug switches and their console.
  typeSystem_->Clear();
  ZrOqlDebugConsole console(tree_, ZrOqlReadDebugFlags());
  // 5, 6. The parse; the first recorded error decides.
  if (rc == 0) rc = parser_->Parse(text);
  if (errors_->Count() > 0) rc = (*errors_)[0].Code();
  // 7. The dumps of the tree and the types.
  console.AfterParse(typeSystem_);
  // 8. The analysis and its result.
  if (rc != 0) return rc;
  analyser_->Reset();
  analyser_->SetTree(tree_);
  analyser_->SetDeliveryKind(ZrQueryCreator::kOnDemandSet);
  ZrOqlHandle* handle = nullptr;
  rc = analyser_->Analyse(handle, nullptr);
  if (handle != nullptr && rc < 0) {
    // A failed analysis can leave the handle of a step that ran before the
    // failure (the selected objects of a projection that failed): it is no
    // result of the statement, and the caller gets none.
    handle->ReleaseAssociation();
    delete handle;
    return rc;
  }
  if (handle != nullptr) {
    // A value over bytes of the parse tree (a literal's, a folded
    // expression's) goes with the tree: the result gets a copy of its own.
    ZrOqlBaseTypeHandle* basic = handle->cast2BaseTypeHandle();
    if (basic != nullptr && basic->GetAutoDelete() == 0 && basic->GetVoidPtr() != nullptr) {
      ZrOqlHandle* owned = ZrOqlOwnedValue(basic);
      delete handle;
      if (owned == nullptr) return -2030;
      handle = owned;
    }
    handle->ReleaseAssociation();
    result = new (std::nothrow) ZrOqlResult(handle);
    if (result == nullptr) {
      delete handle;
      return -2030;
    }
    return rc;
  }
  if (rc >= 0) {
    errors_->AddError(ZrOqlError(-3003, "Illegal query."));
    rc = -3003;
  }
  return rc;
}

const ZrString& ZrOql::GetOqlErrMsg(ZrString& out) { return errors_ != nullptr ? errors_->GetOqlErrMsg(out) : out; }

const ZrString& ZrOql::GetOqlErrMsg(ZrString& out, const ZrString& function) {
  return errors_ != nullptr ? errors_->GetOqlErrMsg(out, function) : out;
}
