// The natives of transactions: construction with the model flags and the
// access-pattern cache, begin, commit, abort, loads by reference in batches,
// locks, deletes, stamps and seals. Transaction and object handles are
// numbers the native library issued; 0 stands for none.
package com.zarn.rt.backend.zarn;

public final class TransactionMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private TransactionMethods() {}

  public static native int _construct(int database, int lockMode, String accessPattern, int cacheSize,
      int swapOutPercentage, boolean optimistic, boolean flat, boolean keepShadowIndexes, boolean saveFilter,
      String[] keys, int keyCount, String[] values, int valueCount, boolean startStamps, boolean timeStampsInMs);
  public static native void _destruct(int transaction);
  public static native int _begin(int transaction);
  public static native int _beginShadowBatch(int transaction);
  public static native void _commit(int transaction);
  public static native void _abort(int transaction);
  public static native void _checkpoint(int transaction);
  public static native void _flushBatch(int transaction);
  public static native long _assignNewObjectId(int database, int transaction);
  public static native int[] _getAll(int[] baseWords, int[] lowWords, short[] highWords, int[] classIds,
      int database, int transaction);
  public static native void _releaseAllObjectHandles(int[] objects, int database, int transaction);
  public static native void _setLock(int base, int low, int high, int classId, int database, int transaction,
      int lockMode);
  public static native void _unsetLock(int base, int low, int high, int classId, int database, int transaction,
      int lockMode);
  public static native void _delete(int base, int low, int high, int classId, int database, int transaction);
  public static native void _dropObject(int base, int low, int high, int classId, int database, int transaction);
  public static native void _setName(String name, int transaction);
  public static native void _clearAccessPatternCache(int database, int transaction);
  public static native void _makeAllReadConsistent(int[] lowWords, short[] highWords, int database,
      int transaction);
  public static native long _getStartStamp(int transaction);
  public static native long _getTimeStamp(int transaction);
  public static native long _getSeal(int database, int transaction);
  public static native int _verifySeals(int[] baseWords, int[] lowWords, short[] highWords, long[] seals,
      byte[] kinds, int[] results, int firstLockMode, int secondLockMode, int database, int transaction);
  public static native String _getErrorString(int code);
}
