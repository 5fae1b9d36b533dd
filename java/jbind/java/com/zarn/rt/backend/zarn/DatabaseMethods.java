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

  // Maintenance and backup: by server and name, and on an open database.
  public static native void _recover(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _reorganize(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _defragment(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _reindex(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _update(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _forceNoRecovery(String server, String database, Object loginCallback,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _forceDisableReplication(String server, String database, Object loginCallback,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native int _databaseXCheck(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount, String[] operationKeys,
      int operationKeyCount, String[] operationValues, int operationValueCount);
  public static native void _restoreBackup(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount, String[] restoreKeys,
      int restoreKeyCount, String[] restoreValues, int restoreValueCount);
  public static native void _gc(String server, String database, Object loginCallback, String[] keys, int keyCount,
      String[] values, int valueCount);

  public static native void _beginExternalBackup(int database);
  public static native void _endExternalBackup(int database);
  public static native boolean _isExternalBackupRunning(int database);
  public static native int _beginExternalBackupWithSwitchBackup(int database, String[] names, int nameCount,
      String[] files, int fileCount);
  public static native void _beginIncrementalBackup(int database, String target);
  public static native void _endIncrementalBackup(int database);
  public static native boolean _isIncrementalBackupRunning(int database);
  public static native int _switchBackup(int database, String[] names, int nameCount, String[] files,
      int fileCount);
  public static native void _enableRecovery(int database);
  public static native void _disableRecovery(int database);
  public static native void _configureRecovery(int database, String[] keys, int keyCount, String[] values,
      int valueCount);
  public static native int _recoveryState(int database, String[] names, int nameCount, String[] values,
      int valueCount);
  public static native int _databaseCheck(int database, String[] keys, int keyCount, String[] values,
      int valueCount);
  public static native void _scanEventLog(int database, String[] keys, int keyCount, String[] values,
      int valueCount);
}
