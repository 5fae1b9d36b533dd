// The parts of a workspace that the process root asks.
#include "zrworkspace.h"

ZrWorkspace::ZrWorkspace(ZrBase* parent) : parent_(parent) {}
ZrWorkspace::~ZrWorkspace() = default;
unsigned short ZrWorkspace::IsWorkspace() { return 1; }
ZrWorkspace* ZrWorkspace::cast2ZrWorkspace() { return this; }

int ZrWorkspace::ParentIsValid(ZrBase* parent) {
  ZrBase* checked = parent != nullptr ? parent : parent_;
  return checked != nullptr && checked->GetState() == ZrBaseOpened;
}
