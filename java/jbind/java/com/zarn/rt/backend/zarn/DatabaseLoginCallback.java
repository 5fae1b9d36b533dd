// Asked for the login while a database is connected; null cancels the login.
package com.zarn.rt.backend.zarn;

public interface DatabaseLoginCallback {
  DatabaseLoginInfo getDatabaseLoginInfo();
}
