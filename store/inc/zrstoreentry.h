// The library identity of zr95store: the version check (ZrCheckDll) and the
// description (ZrDescribeDll) every library exports, the storage library's
// version description for the kernel's list of libraries, and the load
// entry that keeps the library's module handle.
#ifndef ZRSTOREENTRY_H
#define ZRSTOREENTRY_H

extern "C" int ZrCheckDll(int flags);
extern "C" const char* ZrDescribeDll(unsigned long* major, unsigned long* minor, unsigned long* release,
                                     unsigned long* build, unsigned long* patch, const char** module,
                                     const char** buildTime, const char** buildLabel, int* toolchainVersion,
                                     const char** toolchainName, const char** extraText);
// The toolchain's name and number, the title line (the module title, a
// blank and "9.5.23.262.0 "), the build date and the module name; each
// output may be null.
extern "C" void GetZrLowLevelInfo(const char** toolchainName, int* toolchainVersion, const char** title,
                                  const char** buildDate, const char** module);

// Keeps the module handle on process attach (reason 1); answers 1 for every
// reason.
extern "C" int DllMain(const void* module, unsigned long reason, void* reserved);

// The library's module handle, null before it is loaded.
const void* ZrStoreModuleHandle();

#endif
