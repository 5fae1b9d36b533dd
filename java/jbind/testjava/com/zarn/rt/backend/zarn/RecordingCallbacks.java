// Callbacks of the tests that keep what the runtime handed them.
package com.zarn.rt.backend.zarn;

public class RecordingCallbacks implements WatchCallback, ProgressCallback, DatabaseLoginCallback {
  public int base, low, classValue, event, calls;
  public short high;
  public String text1, text2;
  public String userName;
  // The password the login answers with; null answers "pw-" and the name.
  public String password;
  // Every first text of the progress reports, in the order they came.
  public final java.util.List<String> texts = new java.util.ArrayList<>();
  // Set to answer every progress report with 0, so a long run goes on.
  public boolean goOn;
  // Set to throw from every watch and progress dispatch once it is counted.
  public boolean fail;

  public RecordingCallbacks(String userName) {
    this.userName = userName;
  }

  @Override
  public void dispatch(int base, int low, short high, int classValue, int event) {
    this.base = base;
    this.low = low;
    this.high = high;
    this.classValue = classValue;
    this.event = event;
    ++calls;
    if (fail) throw new IllegalStateException("watch callback failed");
  }

  @Override
  public int dispatch(int a, int b, String text1, String text2, int c) {
    this.text1 = text1;
    this.text2 = text2;
    texts.add(text1);
    ++calls;
    if (fail) throw new IllegalStateException("progress callback failed");
    return goOn ? 0 : a + b + c;
  }

  @Override
  public DatabaseLoginInfo getDatabaseLoginInfo() {
    if (userName == null) return null;
    return new DatabaseLoginInfo(userName, password != null ? password : "pw-" + userName);
  }
}
