// The natives of collections of embedded objects held as kernel sets:
// elements read through an object reader and written from an object writer.
package com.zarn.rt.backend.zarn;

public final class CollectionOfEmbeddedMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private CollectionOfEmbeddedMethods() {}

  public static native int _startReading(int transaction, int set);
  public static native void _readElement(int transaction, int database, int reader, int set);
  public static native void _endReading(int transaction, int set);
  public static native void _startWriting(int transaction, int set, int size);
  public static native void _writeElement(int transaction, int writer, int set);
  public static native void _endWriting(int transaction, int set);
}
