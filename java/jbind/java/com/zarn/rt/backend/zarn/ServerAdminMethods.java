// The natives that administer a running database server: shut it down,
// list and kill its client processes, change its verbosity and thread
// count, send debug commands, read its time and measure the connection.
package com.zarn.rt.backend.zarn;

public final class ServerAdminMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ServerAdminMethods() {}

  public static native int _construct(String server, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _destruct(int client);
  public static native void _shutDown(int client, int mode);
  public static native int _listAllProcesses(int client);
  public static native int _listProcess(int client, int processId);
  public static native void _disposeProcessInfo(int item);
  public static native void _killProcess(int client, int processId);
  public static native int _setVerbose(int client, int level);
  public static native void _changeThreadCount(int client, int first, int count);
  public static native void _debug(int client, String command);
  public static native void _getSystemTime(int client, int[] dateTime);
  public static native void _testServer(int client, int first, int second, double[] value, int[] count);
  public static native void _disposeProcessList(int list);
  public static native int _numGet(int list);
  public static native int _elementByPos(int list, int position);
  public static native void _getProcessInfo(int item, int[] numbers, int[] dateTime, String[] texts);
}
