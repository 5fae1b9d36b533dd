// The natives over the class extent of a persistent class: a cursor that
// counts, moves, finds, orders by an index, filters and queries the
// extent, and the search specifications, criteria lists, searches, ranges
// and lookups over it. Handles are numbers the native library issued; 0
// stands for none, and 1 from _init means that no cursor was made.
package com.zarn.rt.backend.zarn;

public final class ExtentMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ExtentMethods() {}

  public static native int _init(int transaction, String className, String aliasKind, int database, boolean force);
  public static native int _initNumeric(int transaction, int classId, int database, boolean force);
  public static native void _dispose(int transaction, int cursor);
  public static native int _cardinality(int transaction, int cursor);
  public static native void _get(int transaction, int[] ref, int cursor);
  public static native void _forgetCurrent(int transaction, int cursor);
  public static native boolean _findObjectId(int transaction, int base, int low, int high, int cursor);
  public static native boolean _seek(int transaction, int position, int mode, int cursor);
  public static native void _setReadAhead(int transaction, int readAhead, int cursor);
  public static native int[] _setIndex(int transaction, String indexName, int cursor, boolean reverse);
  public static native void _setFilter(int transaction, String query, int cursor, int mode);
  public static native int _query(int transaction, String query, int cursor);
  public static native void _cleanUp(int transaction, int result);

  public static native int _initSearchSpec(int capacity);
  public static native void _deinitSearchSpec(int spec);
  public static native int _addSearchByte(int spec, byte value, int typeId, boolean isNull);
  public static native int _addSearchShort(int spec, short value, int typeId, boolean isNull);
  public static native int _addSearchInt(int spec, int value, int typeId, boolean isNull);
  public static native int _addSearchLong(int spec, long value, int typeId, boolean isNull);
  public static native int _addSearchFloat(int spec, float value, int typeId, boolean isNull);
  public static native int _addSearchDouble(int spec, double value, int typeId, boolean isNull);
  public static native int _addSearchChar(int spec, char value, int typeId, boolean isNull);
  public static native int _addSearchBoolean(int spec, boolean value, int unused, boolean isNull);
  public static native int _addSearchString(int spec, String value);
  public static native int _addSearchDate(int spec, int year, int month, int day, int hour, int minute, int second);
  public static native int _addSearchDateOnly(int spec, int year, int month, int day);
  public static native int _addSearchTime(int spec, int hour, int minute, int second);
  public static native int _addSearchReference(int spec, int base, int low, int high, int classId);
  public static native int _addSearchObject(int spec, int base, int low, int high);
  public static native boolean _search(int transaction, int spec, boolean exact, int cursor);
  public static native boolean _selectRange(int transaction, int lower, int upper, boolean includeLower,
                                            boolean includeUpper, int cursor);
  public static native int _stringCompare(String a, String b);

  public static native int _initSearchCriteria(int capacity);
  public static native int _addSearchCriteria(int list, int spec, int first, short second);
  public static native void _deinitSearchCriteria(int list);
  public static native int _lookup(int transaction, int list, int cursor);
}
