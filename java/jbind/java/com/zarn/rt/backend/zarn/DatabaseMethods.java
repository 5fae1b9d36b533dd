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
  public static native void _convert(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _versionAll(String server, String database, Object loginCallback, Object progress,
      int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _databaseRecoding(String server, String database, Object loginCallback,
      Object progress, int[] descriptors, String[] keys, int keyCount, String[] values, int valueCount,
      String[] operationKeys, int operationKeyCount, String[] operationValues, int operationValueCount);
  public static native void _addSchema(String server, String masterDictionary, String schema,
      Object loginCallback, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _removeSchema(String server, String masterDictionary, String schema,
      Object loginCallback, String[] keys, int keyCount, String[] values, int valueCount);
  public static native void _updateMasterSchema(String server, String masterDictionary, Object loginCallback,
      String[] keys, int keyCount, String[] values, int valueCount);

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

  // The positions of the file information arrays, in the records' member
  // order; the native library fills them by these constants. _getFileInfo:
  // seven values of the data file, then seven of the index file.
  public static final int FILE_STATUS = 0;
  public static final int FILE_USED_CLUSTERS = 1;
  public static final int FILE_FREE_CLUSTERS = 2;
  public static final int FILE_TOTAL_CLUSTERS = 3;
  public static final int FILE_SIZE = 4;
  public static final int FILE_CLUSTER_SIZE = 5;
  public static final int FILE_STORE_VERSION = 6;
  public static final int FILE_VALUES = 7;
  public static final int FILE_INDEX_OFFSET = 7;
  // _getFileInfoExtended: the extended status words.
  public static final int EXTENDED_NODES = 0;
  public static final int EXTENDED_NODE_BLOCKS = 1;
  public static final int EXTENDED_USER_RECORDS = 2;
  public static final int EXTENDED_DISTRIBUTED_RECORDS = 3;
  public static final int EXTENDED_DISTRIBUTED_WITH_ROOM = 4;
  public static final int EXTENDED_USER_BLOCKS = 5;
  public static final int EXTENDED_FREE_AREAS = 6;
  public static final int EXTENDED_ADJACENT_FREE_AREAS = 7;
  public static final int EXTENDED_VALUES = 8;
  // _getFileInfoRootBlock: the two words and the four 16-bit values.
  public static final int ROOT_DATA_CLUSTER_SIZE = 0;
  public static final int ROOT_RECORD_HEADER_SIZE = 1;
  public static final int ROOT_CLUSTER_SIZE = 2;
  public static final int ROOT_PROPERTIES = 3;
  public static final int ROOT_TYPE_MGR_VERSION = 4;
  public static final int ROOT_CONVERT_TO_DUP_TREE = 5;
  public static final int ROOT_VALUES = 6;
  // Its texts: the needed build, the highest identifier, the dictionary's
  // name and server.
  public static final int ROOT_TEXT_NEEDED_BUILD = 0;
  public static final int ROOT_TEXT_HIGHEST_ID = 1;
  public static final int ROOT_TEXT_DICTIONARY = 2;
  public static final int ROOT_TEXT_DICTIONARY_SERVER = 3;
  // Its date-times: the file's creation and modification, the root
  // block's creation and conversion.

  public static native void _getFileInfo(int database, int[] values);
  public static native void _getFileInfoExtended(int database, int[] values);
  public static native void _getFileInfoRootBlock(int database, int[] values, String[] texts, int textCount,
      int[] created, int[] modified, int[] rootCreated, int[] rootConverted);
}
