// The plain functions devlink exports for native callers; addresses double
// as device indexes. `read` and `write` are exported as read@DEVLINK_1.0 and
// write@DEVLINK_1.0 only (bind them with dlvsym); devlink_read and
// devlink_write are their names inside the library.
#ifndef DEVLINK_EXPORTS_H
#define DEVLINK_EXPORTS_H

#include <cstdint>

extern "C" {
int getDeviceCount(void);
// 0 with the product id when the device was found, 1 otherwise.
int getProductId(int index, uint16_t* productId);
// 1 when the device is in use or not found, 0 when it is free.
int isInUse(int index);
// Exported as write@DEVLINK_1.0 (the name below is internal): 0, or 1 when
// the connection or its output pipe cannot be opened.
int devlink_write(int address, int byte);
// 0 when all queued bytes were written, else 2.
int flush(int address);
// Exported as read@DEVLINK_1.0: 0 with one byte (255 for none), 1 when the
// connection or its pipe cannot be opened, 2 when the read on demand failed.
int devlink_read(int address, uint8_t* byte);
int disconnect(int address);
// 1 when the device of that index opens, else 0.
int isConnected(int index);
}

#endif
