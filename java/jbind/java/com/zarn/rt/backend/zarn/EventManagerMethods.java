// The natives that let Java watch persistent objects, class extents and
// named roots, and receive the progress reports of long kernel operations.
// Watch and progress handles are numbers the native library issued; 0
// stands for none.
package com.zarn.rt.backend.zarn;

public final class EventManagerMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private EventManagerMethods() {}

  public static native int _watchObject(Object callback, int watchMode, int base, int low, int high, int classId,
      int database);
  public static native int _watchExtent(Object callback, int watchMode, String className, String aliasKind,
      int database);
  public static native int _watchRoot(Object callback, int watchMode, String rootName, int database);
  public static native void _unwatch(int watch);
  public static native void _delWatch(int watch);
  public static native void _beginBulkUnwatch(int handle);
  public static native void _endBulkUnwatch(int handle);
  public static native int _progress(Object callback, int database, int transaction);
  public static native void _unprogress(int progress);
  public static native void _delProgress(int progress);
}
