// The user name and password a login callback answers with.
package com.zarn.rt.backend.zarn;

public class DatabaseLoginInfo {
  private final String userName;
  private final String password;

  public DatabaseLoginInfo(String userName, String password) {
    this.userName = userName;
    this.password = password;
  }

  public String getUserName() { return userName; }
  public String getPassword() { return password; }
}
