// The library's module entries and the natives of class Library and of the
// runtime's state in DatabaseMethods: the class cache's build, the version
// number and text, whether the runtime has been started, the heap figure.
#include <string>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "zrbase.h"
#include "zrheap.h"
#include "zrjbind.h"
#include "zrmoduleentry.h"
#include "zrtypelib.h"
#include "zrversion.h"

ZR_MODULE_ENTRIES("zr95Jbind", "Korvex Java Runtime", GetZrJbindInfo)

// The information entries of the basics, the operating-system support and
// the query-language libraries.
extern "C" void GETZRBASICSINFO(const char**, int*, const char**, const char**, const char**);
extern "C" void GETZRSMPINFO(const char**, int*, const char**, const char**, const char**);
extern "C" void GETZROQLINFO(const char**, int*, const char**, const char**, const char**);

namespace {

using InfoEntry = void (*)(const char**, int*, const char**, const char**, const char**);

std::string InfoLine(const char* label, InfoEntry entry) {
  const char* compiler = "";
  int version = 0;
  const char* description = "";
  const char* date = "";
  const char* module = "";
  entry(&compiler, &version, &description, &date, &module);
  return std::string("\n") + label + description + " (" + module + ", compiled " + date + " with " + compiler +
         " Vers. " + std::to_string(version) + ")";
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_Library__1initialize(JNIEnv* env, jclass) {
  return zrjbind::GetJavaClassCache(env) != nullptr ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_Library__1getVersionAsNumber(JNIEnv*, jclass) { return 90523; }

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_Library__1getVersionAsString(JNIEnv* env, jclass) {
  const char* tool = "";
  int toolNumber = 0;
  const char* product = "";
  const char* date = "";
  GetZrVersionInfo(&tool, &toolNumber, &product, &date);
  std::string text = "Korvex Java ODMG Binding Runtime9.523";
  text += std::string("\nKernel: ") + product + " (compiled " + date + " with " + tool + " Vers. " +
          std::to_string(toolNumber) + ")";
  text += InfoLine("Basics: ", GETZRBASICSINFO);
  text += InfoLine("Type manager: ", GetZrTypeMgrInfo);
  text += InfoLine("Extended: ", GETZRSMPINFO);
  text += InfoLine("Communications: ", GETZROQLINFO);
  return zrjbind::ZrStringToJava(env, ZrString(text.c_str()));
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1initZarnDone(JNIEnv*, jclass) {
  return ZrBase::ZARN() != nullptr ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMethods__1HEAP(JNIEnv*, jclass) { return HEAP(); }

}  // extern "C"
