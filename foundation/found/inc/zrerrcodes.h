// Return codes of the foundation, by family. 0 is success, 1 to 999 a count,
// listed positive codes warnings, negative codes errors. The texts of all
// codes are in the one catalog behind ZrError.
#ifndef ZRERRCODES_H
#define ZRERRCODES_H

// Containers
#define ERR_ZR_NOT_FOUND (-502)            // index out of range, key or item not found

// General call and state errors
#define ERR_ZR_INVALID_PARAMETER (-2002)    // a parameter is not valid
#define ERR_ZR_NOT_IMPLEMENTED (-2999)      // operation not available

// Configuration files
#define ERR_ZR_CONFIG_KEY_MISSING (-2751)   // key absent from the configuration

// Modules
#define ERR_ZR_MODULE_HANDLE_INVALID (-5001)  // null or unknown module handle
#define ERR_ZR_COULD_NOT_LOAD_MODULE (-5002)  // no attempt to load succeeded
#define ERR_ZR_COULD_NOT_GET_ENTRY (-5003)    // the module lacks the entry
#define ERR_ZR_MODULE_VERSION (-5004)         // incompatible release
#define ERR_ZR_MODULE_NO_CHECK (-5005)        // module without version check

// Test hooks
#define ERR_ZR_TEST_INJECTED (-313)         // failure injected by TestHandler

#endif
