// Receives one progress report of a long operation and answers with a code.
package com.zarn.rt.backend.zarn;

public interface ProgressCallback {
  int dispatch(int a, int b, String text1, String text2, int c);
}
