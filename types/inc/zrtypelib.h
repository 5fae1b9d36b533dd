// The entries of the type library beside its classes: the context hook that
// the runtime calls when it starts and stops (it starts the code-set
// library's context and makes the default type manager), the information
// entry, the time in milliseconds, and the load entry. The version check and
// the description entry are those of every library (zrmodule.h); the option
// word is in zrtypeopts.h.
#ifndef ZRTYPELIB_H
#define ZRTYPELIB_H

class ZrInt64;

// Calls ___ZrI18NContext(attach) first; then, with attach not 0, makes the
// default type manager for version 5, with 0 deletes it. The default pointer
// is set in both cases (null when making failed or after the delete).
extern "C" void ___ZrTypemgrContext(int attach);

// Toolchain name and version, "Korvex Typemanager 9.5.23.262.0 " (trailing
// blank included), build date and module name, each only when its pointer
// is given.
extern "C" void GetZrTypeMgrInfo(const char** toolchainName, int* toolchainVersion,
                                 const char** descriptionWithRelease, const char** buildDate,
                                 const char** module);

// t = the milliseconds since 1970-01-01 00:00 UTC; returns 0.
int GetSystemTimeInMSSinceTheEpoch(ZrInt64& t);

// 1 for every reason; the runtime objects come and go with the context hook.
extern "C" int DllMain(const void* module, unsigned long reason, void* reserved);

#endif
