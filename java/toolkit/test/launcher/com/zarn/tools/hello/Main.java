// A tiny Java tool of the launcher's tests: prints its arguments, one per
// line in brackets, and exits with the number given by "-exit<n>".
package com.zarn.tools.hello;

public class Main {
  public static void main(String[] args) {
    int code = 0;
    for (String arg : args) {
      System.out.println("[" + arg + "]");
      if (arg.startsWith("-exit")) code = Integer.parseInt(arg.substring(5));
    }
    System.out.println("runtime " + System.getProperty("ztk.marker", "none"));
    System.exit(code);
  }
}
