// The schema answers of an open base: class descriptions through its
// dictionary, its type manager and the runtime's null value switch.
#include "zroqlschema.h"

#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmetatype.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtypemgr.h"

ZrClassDict* ZrOqlBaseSchema::Dictionary() const {
  if (base_ == nullptr) return nullptr;
  ZrClassDict* dict = base_->cast2ZrClassDict();
  return dict != nullptr ? dict : base_->GetDictionary();
}

int ZrOqlBaseSchema::FindClass(const ZrString& name, ZrMetaClass*& desc) {
  desc = nullptr;
  ZrClassDict* dict = Dictionary();
  if (dict == nullptr || name.IsEmpty()) return ERR_ZR_NO_CLASS;
  ZrMetaType* found = nullptr;
  int rc = dict->Get(&found, name);
  if (rc != 0 || found == nullptr) return rc < 0 ? rc : ERR_ZR_NO_CLASS;
  desc = found->Cast2ZrMetaClass();
  return desc != nullptr ? 0 : ERR_ZR_NO_CLASS;
}

int ZrOqlBaseSchema::MapName(const ZrString&, const ZrString&, ZrString&) {
  lastError_ = ERR_ZR_INDEX_VALUE_NOT_FOUND;
  return lastError_;
}

ZrTypeMgr* ZrOqlBaseSchema::TypeMgr() {
  if (base_ != nullptr && base_->GetTypeMgr() != nullptr) return base_->GetTypeMgr();
  if (ZrTypeMgr* manager = DefaultTypeMgr(nullptr)) return manager;
  // Without a base or a process default: the format a new base starts with.
  static ZrTypeMgr standIn(5);
  return &standIn;
}

unsigned short ZrOqlBaseSchema::UsesOldNullValues() { return ZrRoot::UsesOldNullValues(); }
