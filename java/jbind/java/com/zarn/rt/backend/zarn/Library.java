// The native runtime library: loads libZr95Jbind.so, builds its class cache
// and tells its version.
package com.zarn.rt.backend.zarn;

public final class Library {
  static {
    System.loadLibrary("Zr95Jbind");
  }

  private Library() {}

  public static native int _initialize();
  public static native int _getVersionAsNumber();
  public static native String _getVersionAsString();
}
