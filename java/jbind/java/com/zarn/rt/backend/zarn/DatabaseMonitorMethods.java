// The natives of a database monitor: the clients of an open database, its
// event log read through an iterator and its index descriptions, whose
// states can be changed and written back.
package com.zarn.rt.backend.zarn;

public final class DatabaseMonitorMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private DatabaseMonitorMethods() {}

  public static native int _construct(int database);
  public static native void _destruct(int monitor);
  public static native int _getEventIterator(int monitor, int start, int groupMask);
  public static native int _getClients(int monitor, boolean allDatabases);
  public static native int _getIndexInfos(int monitor, boolean userClassesOnly);
  public static native void _disposeEventIterator(int iterator);
  public static native int _poll(int iterator);
  public static native int _getFirstEvent(int iterator);
  public static native int _getLastEvent(int iterator);
  public static native int _getNextEvent(int iterator);
  public static native int _getPreviousEvent(int iterator);
  public static native int _getEventId(int event);
  public static native int _getEventGroup(int event);
  public static native int _getErrorCode(int event);
  public static native String _getErrorText(int event);
  public static native void _disposeIndexInfoIterator(int iterator);
  public static native int _getFirstIndexInfo(int iterator);
  public static native int _getNextIndexInfo(int iterator);
  public static native void _getIndexInfoData(int ignored, int info, String[] texts, int[] numbers, int[] firstWords,
      int[] secondWords, short[] thirdWords);
  public static native void _changeIndexInfoState(int info, int state, String stateText);
  public static native void _changeIndexInfoIteratorState(int monitor, int iterator);
}
