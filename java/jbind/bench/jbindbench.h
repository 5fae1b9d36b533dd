// What the Java binding's benchmarks share: the clock, a Java virtual
// machine with the binding's classes, the check of a native call's
// exception, and the peers program's rates by "peer/workload", read from
// its "peer=... workload=... rate=..." lines (each line is passed on to
// standard output, so that one run prints both sides).
#ifndef JBINDBENCH_H
#define JBINDBENCH_H

#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline JNIEnv* StartVm() {
  static std::string classPath = std::string("-Djava.class.path=") + ZR_JBIND_CLASSPATH;
  JavaVMOption options[2];
  options[0].optionString = classPath.data();
  options[1].optionString = const_cast<char*>("-Xrs");
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = 2;
  args.options = options;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  return env;
}

// True, with the exception described and cleared, when the last native
// call of `step` threw.
inline bool Failed(JNIEnv* env, const char* program, const char* step) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  std::fprintf(stderr, "%s: %s failed\n", program, step);
  return true;
}

// The rates of `program DIR/peers PEER`; none when it cannot run.
inline std::map<std::string, double> RunPeers(const char* program, const std::string& dir, const char* peer) {
  std::map<std::string, double> rates;
  std::system(("mkdir -p " + dir + "/peers").c_str());
  FILE* pipe = popen((std::string(program) + " " + dir + "/peers " + peer).c_str(), "r");
  if (pipe == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    char name[64] = "", workload[16] = "";
    double rate = 0;
    if (std::sscanf(line, "peer=%63s workload=%15s rate=%lf", name, workload, &rate) == 3)
      rates[std::string(name) + "/" + workload] = rate;
  }
  pclose(pipe);
  return rates;
}

#endif
