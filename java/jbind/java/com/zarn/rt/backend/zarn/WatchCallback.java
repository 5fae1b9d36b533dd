// Receives one watch notification: the object's reference (base word, low
// word, high word, class value = version << 16 + number) and the event.
package com.zarn.rt.backend.zarn;

public interface WatchCallback {
  void dispatch(int base, int low, short high, int classValue, int event);
}
