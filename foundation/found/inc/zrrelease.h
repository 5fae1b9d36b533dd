// Release of the system: major, minor, interface level, build and hotfix.
// Every library compiles these in; ZrCheckDll compares them with zr95found's.
#ifndef ZRRELEASE_H
#define ZRRELEASE_H

#define ZR_RELEASE_MAJOR 9
#define ZR_RELEASE_MINOR 5
#define ZR_RELEASE_INTERFACE 23
#define ZR_RELEASE_BUILD 262
#define ZR_RELEASE_HOTFIX 0
#define ZR_RELEASE_TEXT "9.5.23.262.0"

#endif
