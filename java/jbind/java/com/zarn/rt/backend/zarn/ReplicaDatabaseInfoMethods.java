// The natives that describe one replica of a primary database: its names,
// its flags and its comparison with the primary. The replica handle
// belongs to the primary's administration; 0 gives false, 0 or "".
package com.zarn.rt.backend.zarn;

public final class ReplicaDatabaseInfoMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ReplicaDatabaseInfoMethods() {}

  public static native boolean _isActive(int replica);
  public static native String _getServerName(int replica);
  public static native String _getPhysicalServerName(int replica);
  public static native String _getDatabaseName(int replica);
  public static native int _getQualityOfService(int replica);
  public static native boolean _isDefaultReplica(int replica);
  public static native boolean _isBuffering(int replica);
  public static native int _retrieveDatabaseInfoHdl(int replica, boolean useLogicalServer);
  public static native int _checkStatus(int replica);
}
