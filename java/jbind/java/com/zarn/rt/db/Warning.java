// A warning of the database runtime: a result that does not interrupt the
// operation, with its message and the details where the runtime has some.
package com.zarn.rt.db;

public class Warning {
  private final String message;
  private final NativeErrorInfo detail;

  public Warning(String message, NativeErrorInfo detail) {
    this.message = message;
    this.detail = detail;
  }

  public String getMessage() { return message; }
  public NativeErrorInfo getDetail() { return detail; }
}
