// A login callback whose information throws when asked for the user name;
// it counts the questions for the password.
package com.zarn.rt.backend.zarn;

public class FailingLogin implements DatabaseLoginCallback {
  public int passwordAsked;

  @Override
  public DatabaseLoginInfo getDatabaseLoginInfo() {
    return new DatabaseLoginInfo("u", "p") {
      @Override
      public String getUserName() {
        throw new IllegalStateException("no user name");
      }

      @Override
      public String getPassword() {
        ++passwordAsked;
        return "p";
      }
    };
  }
}
