// The natives of large byte objects behind one handle: a memory blob or a
// persistent storage object.
package com.zarn.rt.backend.zarn;

public final class BlobMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private BlobMethods() {}

  public static native int _construct(int transaction, int database, boolean storage);
  public static native int _duplicate(int transaction, int blob);
  public static native int _getSize(int transaction, int blob);
  public static native void _setSize(int transaction, int blob, int size);
  public static native long _getObjectId(int transaction, int blob);
  public static native int _getStorageById(int base, int low, int high, int classId, int database,
      int transaction);
  public static native void _deleteStorage(int transaction, int blob);
  public static native void _setReadAhead(int transaction, int blob, int value);
  public static native int _getReadAhead(int transaction, int blob);
  public static native void _flush(int transaction, int blob);
  public static native int _read(int transaction, int blob, int offset, byte[] buffer);
  public static native int _write(int transaction, int blob, int offset, byte[] buffer);
  public static native void _dispose(int transaction, int blob);
  public static native void _setCached(int blob);
  public static native void _clearCached(int blob);
}
