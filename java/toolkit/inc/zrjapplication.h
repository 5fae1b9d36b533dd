// The Java side's frames over ZrApplication: ZrJApplication for native
// tools that work on databases (they start the database runtime first),
// ZrJavaApplication for launchers that run the Java program launcher on a
// tool class of the binding, and SplitURL, which takes a database address
// "[<protocol>:][//<server>][/]<database>" apart.
#ifndef ZRJAPPLICATION_H
#define ZRJAPPLICATION_H

#include <cstdint>

#include "zrapplication.h"

class ZrJApplication : public ZrApplication {
 public:
  ~ZrJApplication() override;
  int RegisterOptions() override;
  // Starts the database runtime (transaction behaviour 1), then runs the
  // frame. The runtime stays up until the process ends.
  int Main(int argc, const char** argv) override;
  int Parse(int argc, const char** argv) override;
};

class ZrJavaApplication : public ZrApplication {
 public:
  // With `useParsedArguments` set the Java tool receives the parsed
  // arguments (response files expanded), otherwise the raw ones.
  explicit ZrJavaApplication(unsigned short useParsedArguments);
  ~ZrJavaApplication() override;

  int RegisterOptions() override;
  int Open() override;
  int Run() override;
  int Close() override;
  int Main(int argc, const char** argv) override;
  int HandleUnknownOption(const char* argument) override;
  int Parse(int argc, const char** argv) override;
  void Usage(ZrConsole& console) override;

  // The file name of the program (/proc/self/exe) without directory and
  // extension, in lower case; null after an error when it is empty.
  virtual const char* GetRawClassname();
  // "com.zarn.tools.<raw name without debug suffix>.Main".
  virtual const char* GetQualifiedClassname();
  // Null-terminated fixed options of the runtime and the class; none here.
  virtual const char** GetExtraRuntimeOptions();
  virtual const char** GetExtraClassOptions();

  // Whether the raw class name ends in "_g" (the debug runtime "java_g").
  bool IsDebug();

 protected:
  // The path whose file name gives the class name; /proc/self/exe.
  virtual const char* GetProgramPath();

 private:
  unsigned short useParsedArguments_;
  int32_t debug_ = -1;
  ZrString rawClassname_;
  ZrString qualifiedClassname_;
};

// Assigns the parts the address holds and answers their number (0 to 3).
int SplitURL(const ZrString& url, ZrString& protocol, ZrString& server, ZrString& database);

#endif
