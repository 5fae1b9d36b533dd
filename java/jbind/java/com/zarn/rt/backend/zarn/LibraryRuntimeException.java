// The exception of the database runtime for failed object, transaction, set and query operations and misuse of the binding: the
// message, the runtime's code and the chain of details.
package com.zarn.rt.backend.zarn;

import com.zarn.rt.db.NativeErrorInfo;

public class LibraryRuntimeException extends RuntimeException {
  private static final long serialVersionUID = 1L;
  private int code;
  private NativeErrorInfo nativeErrorInfo;

  public LibraryRuntimeException(String message, int code, NativeErrorInfo nativeErrorInfo) {
    super(message);
    this.code = code;
    this.nativeErrorInfo = nativeErrorInfo;
  }

  public LibraryRuntimeException(String message) {
    super(message);
  }

  public int getCode() { return code; }
  public NativeErrorInfo getNativeErrorInfo() { return nativeErrorInfo; }
}
