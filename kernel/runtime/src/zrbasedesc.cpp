// The descriptions of a base given to login callbacks.
#include "zrbasedesc.h"

#include "zrbase.h"

// Answers a login callback's questions about a base by passing each one on to the base behind
// base_. Without a base the queries give fixed defaults instead of failing: 0 for most numbers, -1
// for GetDBid, and the shared empty text or null time for the rest.
ZrBaseDesc::~ZrBaseDesc() = default;

const ZrString& ZrBaseDesc::Empty() {
  // The text queries return references, so the default must outlive the call. One static string,
  // built on first use, serves every description.
  static const ZrString empty;
  return empty;
}

const ZrDateTime& ZrBaseDesc::EmptyTime() { return ZrDateTime::Null(); }

// Only the pointer is dropped. The base is not deleted here, so the description never ends the
// life of the base it describes.
ZrBaseDescImpl::~ZrBaseDescImpl() { base_ = nullptr; }

int32_t ZrBaseDescImpl::GetState() const { return base_ != nullptr ? base_->GetState() : 0; }
// Without a base this gives 0, so a 0 alone does not show that a base is there.
int ZrBaseDescImpl::GetLastBaseError() const { return base_ != nullptr ? base_->GetLastBaseError(1) : 0; }
const ZrString& ZrBaseDescImpl::GetServer() const { return base_ != nullptr ? base_->GetServer() : Empty(); }
const ZrString& ZrBaseDescImpl::GetPhysicalServer() const {
  return base_ != nullptr ? base_->GetPhysicalServer() : Empty();
}
const ZrString& ZrBaseDescImpl::GetDbName() const { return base_ != nullptr ? base_->GetDbName() : Empty(); }
const ZrString& ZrBaseDescImpl::GetLogicalName() const {
  return base_ != nullptr ? base_->GetLogicalName() : Empty();
}
const ZrString& ZrBaseDescImpl::GetPhysicalName() const {
  return base_ != nullptr ? base_->GetPhysicalName() : Empty();
}
const ZrString& ZrBaseDescImpl::GetPhysicalDictName() const {
  return base_ != nullptr ? base_->GetPhysicalDictName() : Empty();
}
const ZrString& ZrBaseDescImpl::GetLogicalDictName() const {
  return base_ != nullptr ? base_->GetLogicalDictName() : Empty();
}
const ZrString& ZrBaseDescImpl::GetDictName() const { return base_ != nullptr ? base_->GetDictName() : Empty(); }
const ZrDateTime& ZrBaseDescImpl::GetDictTimestamp() const {
  return base_ != nullptr ? base_->GetDictTimestamp() : EmptyTime();
}
const ZrString& ZrBaseDescImpl::GetClientName() const {
  return base_ != nullptr ? base_->GetClientName() : Empty();
}
unsigned short ZrBaseDescImpl::GetOpenMode() const { return base_ != nullptr ? base_->GetOpenMode() : 0; }
unsigned short ZrBaseDescImpl::IsDictionary() const { return base_ != nullptr ? base_->IsDictionary() : 0; }
int16_t ZrBaseDescImpl::GetLinkCount() const { return base_ != nullptr ? base_->GetLinkCount() : 0; }
unsigned short ZrBaseDescImpl::GetRunningMode() const { return base_ != nullptr ? base_->GetRunningMode() : 0; }
// The one number whose default is -1 and not 0, so a missing base is not reported as id 0.
int16_t ZrBaseDescImpl::GetDBid() const { return base_ != nullptr ? base_->GetDBid() : -1; }

ZrBaseDescDummy::~ZrBaseDescDummy() = default;
ZrBaseNameDesc::~ZrBaseNameDesc() = default;
