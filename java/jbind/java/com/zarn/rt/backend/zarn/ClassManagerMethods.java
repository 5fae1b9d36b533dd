// The natives that tell how the binding's persistent Java classes are
// described in a database's class dictionary: identifiers, names, base
// class, extent and members with their Java types.
package com.zarn.rt.backend.zarn;

public final class ClassManagerMethods {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private ClassManagerMethods() {}

  public static native int _loadClassInfoByName(String javaName, String aliasKind, int database);
  public static native String _loadClassInfoByClassId(int classId, String aliasKind, int database);
  public static native String _loadClassDictNameByName(String javaName, String aliasKind, int database);
  public static native String[] _loadClassNames(String aliasKind, int database);
  public static native int _getClassProperties(int classId, int database, String[] names, int unused,
      String[] values);
  public static native String[] _getFieldNames(int classId, int database);
  public static native int _getFields(int classId, int database, String[] names, int unused1, String[] types,
      int unused2, String[] third, int unused3, int[] flags);
}
