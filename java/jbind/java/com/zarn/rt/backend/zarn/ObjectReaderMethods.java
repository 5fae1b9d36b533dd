// The natives that load one persistent object and hand its members to Java
// one by one through a member slot table prepared for its class.
package com.zarn.rt.backend.zarn;

public final class ObjectReaderMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ObjectReaderMethods() {}

  public static native int _beginPrepare(String className, String aliasKind, int slots, int database);
  public static native int _beginPrepareEmbedded(String className, String aliasKind, int slots, int database);
  public static native void _prepareMember(String name, int typeCode, int flags, String elementType, int table);
  public static native void _prepareEmbeddedMember(String name, int table, int embeddedTable);
  public static native int _endPrepare(int table);

  public static native int _open(int base, int low, int high, int classId, int database, int transaction,
      int object, int reader);
  public static native void _openEmbedded(int a, int b, int c, int d, int e);
  public static native void _close(int reader, int transaction);
  public static native void _closeEmbedded(int reader);
  public static native void _cleanup(int reader);
  public static native void _afterReadEmbeddedObject(int embeddedReader, int reader);

  public static native byte _readByte(int reader);
  public static native short _readShort(int reader);
  public static native int _readInt(int reader);
  public static native char _readChar(int reader);
  public static native long _readLong(int reader);
  public static native float _readFloat(int reader);
  public static native double _readDouble(int reader);
  public static native boolean _readBoolean(int reader);
  public static native String _readString(int reader);
  public static native void _readDate(int reader, int[] dateTime);
  public static native void _readTime(int reader, int[] time);
  public static native void _readDateOnly(int reader, int[] date);
  public static native void _readReference(int[] ref, int reader);
  public static native int _readBlob(int reader);
  public static native int _getCollection(int reader);
  public static native int _getCollectionOfEmbeddedNonPers(int reader);

  public static native byte[] _readBytes(int reader);
  public static native short[] _readShorts(int reader);
  public static native int[] _readInts(int reader);
  public static native long[] _readLongs(int reader);
  public static native float[] _readFloats(int reader);
  public static native double[] _readDoubles(int reader);
  public static native char[] _readChars(int reader);
  public static native boolean[] _readBooleans(int reader);
  public static native String[] _readStrings(int reader);
  public static native int[] _readDates(int reader);
  public static native int[] _readTimes(int reader);
  public static native int[] _readDatesOnly(int reader);

  public static native boolean[] _readBooleanWrappers(int reader);
  public static native byte[] _readByteWrappers(int reader);
  public static native char[] _readCharWrappers(int reader);
  public static native short[] _readShortWrappers(int reader);
  public static native int[] _readIntWrappers(int reader);
  public static native long[] _readLongWrappers(int reader);
  public static native float[] _readFloatWrappers(int reader);
  public static native double[] _readDoubleWrappers(int reader);
}
