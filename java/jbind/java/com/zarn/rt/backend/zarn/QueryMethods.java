// The natives that run query-language text against a database and read
// its result: the result type, its object set, single values, value sets
// as arrays and nullable values as [value, null flag] pairs. Result handles are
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
  public static native int _getSetBaseType(int transaction, int result);
  public static native int _getCollection(int transaction, int result);
  public static native void _readReference(int transaction, int[] ref, int result);
  public static native void _readDate(int result, int[] value);
  public static native void _readDateOnly(int result, int[] value);
  public static native void _readTime(int result, int[] value);
  public static native String[] _readStringArray(int result);
  public static native short[] _readShortArray(int result);
  public static native char[] _readCharArray(int result);
  public static native int[] _readIntArray(int result);
  public static native double[] _readDoubleArray(int result);
  public static native float[] _readFloatArray(int result);
  public static native byte[] _readByteArray(int result);
  public static native long[] _readLongArray(int result);
  public static native boolean[] _readBooleanArray(int result);
  public static native int[] _readDateTimeArray(int result);
  public static native int[] _readDateOnlyArray(int result);
  public static native int[] _readTimeArray(int result);
  public static native boolean[] _readBooleanWrappers(int result);
  public static native byte[] _readByteWrappers(int result);
  public static native char[] _readCharWrappers(int result);
  public static native short[] _readShortWrappers(int result);
  public static native int[] _readIntWrappers(int result);
  public static native long[] _readLongWrappers(int result);
  public static native float[] _readFloatWrappers(int result);
  public static native double[] _readDoubleWrappers(int result);
}
