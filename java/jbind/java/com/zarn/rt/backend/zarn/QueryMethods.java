// The natives that run query-language text against a database and read
// its result: the result type, and single basic values. Result handles are
// numbers the native library issued; 0 stands for none.
package com.zarn.rt.backend.zarn;

public final class QueryMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private QueryMethods() {}

  public static native int _execute(int transaction, String query, int database);
  public static native void _setAutoDelete(int transaction, int result, boolean flag);
  public static native int _getResultType(int transaction, int result);
  public static native void _cleanUp(int transaction, int result);
  public static native int _readInt(int result);
  public static native short _readShort(int result);
  public static native char _readChar(int result);
  public static native byte _readByte(int result);
  public static native float _readFloat(int result);
  public static native double _readDouble(int result);
  public static native long _readLong(int result);
  public static native boolean _readBoolean(int result);
  public static native String _readString(int result);
}
