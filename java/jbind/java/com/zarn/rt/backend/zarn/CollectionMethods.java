// The natives of persistent reference collections held as kernel sets:
// read and write element by element, find, construct, query with OQL.
package com.zarn.rt.backend.zarn;

public final class CollectionMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private CollectionMethods() {}

  public static native int _startReading(int transaction, int set);
  public static native void _readElement(int transaction, int[] ref, int set);
  public static native int _readElementAt(int transaction, int[] ref, int set, int index, boolean load);
  public static native int _getIndexOf(int transaction, int set, int base, int low, int high);
  public static native void _forgetElement(int transaction, int object);
  public static native void _endReading(int transaction, int set);
  public static native void _startWriting(int transaction, int set, int size);
  public static native void _writeElement(int transaction, int base, int low, int high, int classId, int set);
  public static native void _endWriting(int transaction, int set);
  public static native int _getClassId(int transaction, int set);
  public static native int _getNumElem(int transaction, int set);
  public static native void _setReadAhead(int transaction, int count, int set);
  public static native int _constructSet(int database, int transaction, int classId);
  public static native int _query(int transaction, String oql, int set, int result);
  public static native void _dispose(int transaction, int set);
}
