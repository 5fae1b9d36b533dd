// The exception of the database runtime for a database that does not exist where it was looked for: the
// message, the runtime's code and the chain of details.
package com.zarn.rt.backend.zarn;

import com.zarn.rt.db.NativeErrorInfo;

public class DatabaseNotFoundException extends LibraryException {
  private static final long serialVersionUID = 1L;
  public DatabaseNotFoundException(String message, int code, NativeErrorInfo nativeErrorInfo) {
    super(message, code, nativeErrorInfo);
  }
}
