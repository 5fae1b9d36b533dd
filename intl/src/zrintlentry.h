// The load entry of zr95intl and the module handle it keeps.
#ifndef ZRINTLENTRY_H
#define ZRINTLENTRY_H

// Keeps the module handle on process attach (reason 1); answers 1 for every
// reason.
extern "C" int DllMain(const void* module, unsigned long reason, void* reserved);

// The library's module handle, null before it is loaded.
const void* ZrIntlModuleHandle();

#endif
