// A Java tool launcher as the tools build it: the program's name names the
// tool class; the parsed arguments are passed on.
#include "zrjapplication.h"

int main(int argc, const char** argv) {
  ZrJavaApplication application(1);
  const int errors = application.Main(argc, argv);
  return errors >= 0 && errors <= 255 ? errors : 1;
}
