// The natives that show the replicas of a primary database: the primary's
// administration bound to an open database, its replicas added, removed
// and switched between offline buffering and online synchronisation, and
// the primary's buffer for a replica. Handles are numbers the native
// library issued; 0 stands for none.
package com.zarn.rt.backend.zarn;

public final class PrimaryDatabaseAdminMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private PrimaryDatabaseAdminMethods() {}

  public static native int _construct(int database);
  public static native void _destruct(int handle);
  public static native void _addReplica(int handle, String server, String database, int scenario, int mode);
  public static native short _getNumberOfReplica(int handle);
  public static native int _getReplicaDatabaseInfoHdl(int handle, int index);
  public static native void _clearReplicaDatabaseInfo(int handle);
  public static native void _removeReplica(int handle, int replica, boolean flag);
  public static native void _primaryBufferingOffline(int handle, int replica);
  public static native void _synchronizeReplicaOnline(int handle, int replica);
  public static native long _getPrimaryBufferSize(int handle, int replica);
  public static native int _retrieveDatabaseInfoHdl(int handle);
}
