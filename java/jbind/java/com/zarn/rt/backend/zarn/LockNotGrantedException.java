// The exception of the database runtime for a lock that another user holds: the
// message, the runtime's code and the chain of details.
package com.zarn.rt.backend.zarn;

import com.zarn.rt.db.NativeErrorInfo;

public class LockNotGrantedException extends LibraryRuntimeException {
  private static final long serialVersionUID = 1L;
  public LockNotGrantedException(String message, int code, NativeErrorInfo nativeErrorInfo) {
    super(message, code, nativeErrorInfo);
  }
}
