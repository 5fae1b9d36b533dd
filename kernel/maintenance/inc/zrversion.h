// The kernel library's own version description, in the form every library
// of the system exports (ZrCheckDll and ZrDescribeDll come from the module
// entry pattern), the texts the event log's start entry and the
// administration report, and the versions of the language run-time
// libraries loaded in the process.
#ifndef ZRVERSION_H
#define ZRVERSION_H

class ZrString;

// Each out-pointer may be null: the build tool's text and number, "Korvex
// Core 9.5.23.262.0 " (a static buffer) and the build date "Jun 28 2005".
void GetZrVersionInfo(const char** toolText, int* toolNumber, const char** versionText, const char** date);
// 9, 5, 23, 262; each out-pointer may be null.
void GetZrVersionNumber(unsigned* major, unsigned* minor, unsigned* interfaceLevel, unsigned* build);
// Appends to `text`, for each C and C++ run-time library loaded in the
// process, its absolute path, " (VERSION ", the version and ")"; always 0.
int GetRuntimeVersionInfo(ZrString& text);

// The run-time library's version from its resolved file name: the numeric
// suffix after ".so." ("libstdc++.so.6.0.30" gives "6.0.30"), else
// "unknown".
const char* ZrRuntimeFileVersion(const char* resolvedPath, char* buffer, unsigned size);

#endif
