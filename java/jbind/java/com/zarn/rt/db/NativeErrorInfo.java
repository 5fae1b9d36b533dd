// One detail of a failed database operation as the runtime reports it: the
// code, the detail text, the context (the object or database concerned) and
// the next detail of the same failure.
package com.zarn.rt.db;

public class NativeErrorInfo {
  private final int code;
  private final String detail;
  private final String context;
  private final NativeErrorInfo next;

  public NativeErrorInfo(int code, String detail, String context, NativeErrorInfo next) {
    this.code = code;
    this.detail = detail;
    this.context = context;
    this.next = next;
  }

  public int getCode() { return code; }
  public String getDetail() { return detail; }
  public String getContext() { return context; }
  public NativeErrorInfo getNext() { return next; }
}
