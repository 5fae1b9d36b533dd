// The object managers of the open local databases behind the one door of
// the update queue and the bucket tables. A local administration joins its
// object manager when it makes it and leaves before deleting it; the first
// one to join installs the door (unless another door is installed then),
// the last one to leave puts back what was there before. Descriptor calls
// go to the descriptor itself; calls by reference go to the object manager
// of the resource's database, the classes-in-use test to every one.
#ifndef ZROBJMGRDOOR_H
#define ZROBJMGRDOOR_H

class ZrObjMgr;

void ZrJoinObjectManagerDoor(ZrObjMgr* manager);
void ZrLeaveObjectManagerDoor(ZrObjMgr* manager);

#endif
