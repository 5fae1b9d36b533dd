// The natives that move an open database to another server after its
// server failed (fail-over): a reconnect context per database, the
// reconnect of the database (and optionally its dictionary) and the locks
// or refreshes to take again in each transaction. Handles are numbers the
// native library issued; 0 stands for none.
package com.zarn.rt.backend.zarn;

public final class ReconnectMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ReconnectMethods() {}

  public static native String _getServerForReconnect(int database);
  public static native int _construct(int database);
  public static native void _destruct(int context);
  public static native void _doReconnect(String server, boolean reconnectDictionary, Object loginCallback,
      int context);
  public static native void _restoreLocks(int lockMode, int[] baseWords, int[] lowWords, short[] highWords,
      int[] classIds, int database, int transaction, int context);
  public static native void _restoreObjectWatch(int base, int low, int high, int classId, int database,
      int transaction, int context);
  public static native void _restoreExtentWatch(String className, int database, int transaction, int context);
  public static native void _restoreRootWatch(String rootName, int database, int transaction, int context);
}
