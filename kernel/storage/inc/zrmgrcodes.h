// Return codes of object access through the bucket registry that no other
// layer defines.
#ifndef ZRMGRCODES_H
#define ZRMGRCODES_H

#define ERR_ZR_CANNOT_MAKE_OBJECT (-2014)  // the dictionary was unable to create an object
#define ERR_ZR_NOT_CONVERTIBLE (-2029)     // the requested object could not be converted
#define ERR_ZR_CLASS_DESC_MISSING (-2092)  // a required class description is missing
#define ERR_ZR_OBJECT_MOVED (-2204)        // the object has been moved to another database
#define ERR_ZR_OBJECT_BUFFER_CORRUPTED (-2025)  // the object buffer for this object seems to be corrupted

// The point at which the test semaphore is signalled (with the resource)
// when a load finds its object in the object space.
const int ZR_QA_POINT_LOADED_FROM_MEMORY = 1;

#endif
