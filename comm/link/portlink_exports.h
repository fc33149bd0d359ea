// The entry points of libPortLink.so besides the network configuration functions.
#pragma once

#include "comm/public/iportlink.h"

#define PORTLINK_EXPORT __attribute__((visibility("default")))

extern "C" {

/* The library's one object; every call returns the same one. It belongs to the library: never
 * delete it. */
PORTLINK_EXPORT qvr::comm::IPortLink *Initalize(void);

/* Does nothing. */
PORTLINK_EXPORT void Release(void);

/* The text of the last failure to open a port (UTF-8: the system's reason and the device path, or
 * why the port's settings or the device I/O library were unusable), so the operator can be told
 * what to fix. Cut to size - 1 bytes and NUL-terminated when out is given; returns the full length
 * (0 when no open has failed). */
PORTLINK_EXPORT int PortLinkLastOpenError(char *out, int size);

/* The system's error number (errno) behind that failure, so callers decide by it rather than by the
 * text; 0 when the failure had none (a bad port setting, a missing library). */
PORTLINK_EXPORT int PortLinkLastOpenErrorNumber(void);
}
