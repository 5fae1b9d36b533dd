// The natives that store one persistent object member by member: an open
// makes the object of the prepared class, one typed write per member sets
// it, the close stores it in the transaction the open made current.
package com.zarn.rt.backend.zarn;

public final class ObjectWriterMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ObjectWriterMethods() {}

  public static native int _beginPrepare(String className, String aliasKind, int slots, int database);
  public static native int _beginPrepareEmbedded(String className, String aliasKind, int slots, int database);
  public static native void _prepareMember(String name, int typeCode, int flags, String elementType, int table);
  public static native void _prepareEmbeddedMember(String name, int table, int embeddedTable);
  public static native int _endPrepare(int table);
  public static native void _resetSlotCounter(int table);

  public static native void _openForUpdate(int base, int low, int high, int classId, int database,
      int transaction, int writer);
  public static native void _openForInsert(int base, int low, int high, int classId, int database,
      int transaction, int writer);
  public static native void _openEmbeddedNonPers(int database, int transaction, int writer);
  public static native void _close(int writer);
  public static native void _closeEmbedded(int writer);
  public static native void _cleanup(int writer);
  public static native void _afterWriteEmbeddedObject(int embeddedWriter, int writer);

  public static native void _writeByte(int value, int writer);
  public static native void _writeShort(int value, int writer);
  public static native void _writeInt(int value, int writer);
  public static native void _writeChar(int value, int writer);
  public static native void _writeFloat(float value, int writer);
  public static native void _writeDouble(double value, int writer);
  public static native void _writeLong(long value, int writer);
  public static native void _writeBoolean(boolean value, int writer);
  public static native void _writeString(String value, int writer);
  public static native void _writeDate(int year, int month, int day, int hour, int minute, int second,
      int writer);
  public static native void _writeDateOnly(int year, int month, int day, int writer);
  public static native void _writeTime(int hour, int minute, int second, int writer);
  public static native void _writeReference(int base, int low, int high, int classId, int writer, int unused);
  public static native void _writeBlob(int blob, int writer);
  public static native int _getCollection(int writer);
  public static native int _getCollectionOfEmbeddedNonPers(int writer);

  public static native void _writeBytes(byte[] values, int writer);
  public static native void _writeShorts(short[] values, int writer);
  public static native void _writeInts(int[] values, int writer);
  public static native void _writeLongs(long[] values, int writer);
  public static native void _writeFloats(float[] values, int writer);
  public static native void _writeDoubles(double[] values, int writer);
  public static native void _writeChars(char[] values, int writer);
  public static native void _writeBooleans(boolean[] values, int count, int writer);
  public static native void _writeStrings(String[] values, int count, int writer);
  public static native void _writeDates(int[] values, int writer);
  public static native void _writeTimes(int[] values, int writer);
  public static native void _writeDatesOnly(int[] values, int writer);

  public static native void _writeBooleanWrappers(boolean[] values, int count, int writer);
  public static native void _writeByteWrappers(byte[] values, int writer);
  public static native void _writeCharWrappers(char[] values, int writer);
  public static native void _writeShortWrappers(short[] values, int writer);
  public static native void _writeIntWrappers(int[] values, int writer);
  public static native void _writeLongWrappers(long[] values, int writer);
  public static native void _writeFloatWrappers(float[] values, int writer);
  public static native void _writeDoubleWrappers(double[] values, int writer);
}
