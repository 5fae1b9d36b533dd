// The natives that read the comparison record of one database: its
// creation and modification stamps, transaction and operation
// identifiers, highest object identifier and replication state.
package com.zarn.rt.backend.zarn;

public final class DatabaseInfoMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private DatabaseInfoMethods() {}

  public static native int _getTransactionId(int info);
  public static native int _getOperationId(int info);
  public static native boolean _isReplicationEnabled(int info);
  public static native void _getCreationTimeStamp(int info, int[] dateTime);
  public static native void _getModificationTimeStamp(int info, int[] dateTime);
  public static native long _getHighestObjId(int info);
}
