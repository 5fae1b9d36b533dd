// The exception of the database runtime for failed database-level operations: the
// message, the runtime's code and the chain of details.
package com.zarn.rt.backend.zarn;

import com.zarn.rt.db.NativeErrorInfo;

public class LibraryException extends Exception {
  private static final long serialVersionUID = 1L;
  private int code;
  private NativeErrorInfo nativeErrorInfo;

  public LibraryException(String message, int code, NativeErrorInfo nativeErrorInfo) {
    super(message);
    this.code = code;
    this.nativeErrorInfo = nativeErrorInfo;
  }

  public int getCode() { return code; }
  public NativeErrorInfo getNativeErrorInfo() { return nativeErrorInfo; }
}
