// The note a watch hands to the application's callback: the object acted
// on and the watched object (on-demand references), the action, the depth
// and the lock mode of the watch.
#ifndef ZROBJNOTE_H
#define ZROBJNOTE_H

#include <cstdint>

#include "zrondemand.h"
#include "zrwatch.h"

class ZrObjectNote {
 public:
  ZrObjectNote() = default;
  ZrObjectNote(ZrOnDemand& object, ZrOnDemand& key, unsigned short action, ZrDepthMode depth,
               unsigned short lockMode)
      : object(object), key(key), action(action), depth(depth), lockMode(lockMode) {}
  virtual ~ZrObjectNote() = default;
  // The kind of note: 1.
  virtual int GetID() const { return 1; }

  ZrOnDemand object;
  ZrOnDemand key;
  unsigned short action = 0;
  ZrDepthMode depth = FLAT;
  unsigned short lockMode = NONE;
};

#endif
