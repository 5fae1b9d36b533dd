// Return codes of the class dictionary and the meta model, by family; the
// texts are in the one catalog behind ZrError.
#ifndef ZRDICTCODES_H
#define ZRDICTCODES_H

#include "zrerrcodes.h"
#include "zrsessioncodes.h"

// Descriptions and their handles
#define ERR_ZR_NOT_LINKED (-2006)          // a description or member has not been linked
#define ERR_ZR_NOT_ASSIGNED (-2012)        // the object belongs to no database (dictionary)
#define ERR_ZR_NO_DICTIONARY (-2015)       // there is no dictionary for the handle or database
#define ERR_ZR_DELETED_OBJECT (-2017)      // the object is deleted or was never stored
#define ERR_ZR_INVALID_REFERENCE (-2023)   // a reference that names no object
#define ERR_ZR_MULTIPLE_DESCS (-2081)      // a class has multiple descriptions
#define ERR_ZR_ALREADY_LINKED (-2082)      // already linked to another description
#define ERR_ZR_LINK_NAME_DIFFERS (-2083)   // linked to a description with another link name
#define ERR_ZR_WRONG_DESC_KIND (-2084)     // a description of the wrong kind
#define ERR_ZR_NEWER_VERSION (-2085)       // would link to a description with a newer version
#define ERR_ZR_LINK_TARGET_GONE (-2086)    // linked to a description which no longer exists
#define ERR_ZR_REFERENT_NOT_FOUND (-2087)  // a referenced class description was not found in a link
#define ERR_ZR_BASE_NOT_FOUND (-2088)      // a base class description was not found in a link
#define ERR_ZR_INDEX_NAME_CLASH (-2089)    // two index names agree in their first 23 characters

#endif
