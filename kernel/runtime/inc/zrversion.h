// The kernel's version information as the event log's start entry and the
// administration report it: the product text with the release, the build
// date, and the build tool's text and number; and the runtime's version
// text.
#ifndef ZRVERSION_H
#define ZRVERSION_H

// Each out-pointer may be null.
void GetZrVersionInfo(const char** toolText, int* toolNumber, const char** productText, const char** buildDate);
// "Korvex Kernel Runtime " and the release, e.g. "Korvex Kernel Runtime 9.5.23.262.0".
const char* GetRuntimeVersionInfo();

#endif
