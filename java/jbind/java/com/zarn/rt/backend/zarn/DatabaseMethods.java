// The natives of database connections: the runtime's start, open, close,
// create and delete, questions about an open database, user authorisation,
// passwords and security descriptors. Database handles are numbers the
// native library issued; 0 stands for none.
package com.zarn.rt.backend.zarn;

public final class DatabaseMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private DatabaseMethods() {}

  public static native boolean _initZarnDone();
  public static native int _HEAP();

  public static native int _open(String server, String database, int mode, int language, Object loginCallback,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount) throws LibraryException;
  public static native void _close(int database) throws LibraryException;
  public static native void _checkConnection(int database);
  public static native void _create(String dictionaryServer, String dictionaryName, Object loginCallback,
      int unused, String databaseServer, String databaseName, short location, boolean oneFile, String[] keys,
      int keyCount, String[] values, int valueCount) throws LibraryException;
  public static native void _delete(String server, String databaseName, Object loginCallback, String[] keys,
      int keyCount, String[] values, int valueCount) throws LibraryException;
  public static native void _getCreationTime(int database, int[] dateTime);
  public static native void _getDictModificationTime(int database, int[] dateTime);
  public static native int _getDictionary(int database);
  public static native String _databaseProperty(int database, int kind);
  public static native void _adjustServerThreads(int database, int count) throws LibraryException;
  public static native void _setReconnectServer(int database, String server);
  public static native String _getReconnectServer(int database);

  public static native void _userAuthorization(String server, String database, Object loginCallback,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount, String[] authKeys,
      int authKeyCount, String[] authValues, int authValueCount) throws LibraryException;
  public static native void _changeUserPassword(int database, String loginName, String oldPassword,
      String newPassword) throws LibraryException;
  public static native String _encryptPassword(String password);
  public static native void _startSecureCommunication(int database, int[] descriptors) throws LibraryException;
  public static native void _endSecureCommunication(int database) throws LibraryException;
  public static native int _createEncryptionDescHdl(String module, String type, byte[] key, String[] keys,
      int keyCount, String[] values, int valueCount);
  public static native void _deleteEncryptionDescHdl(int descriptor);
}
