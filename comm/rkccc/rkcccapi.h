/* librkcccapi.so: the direct device I/O library. The communication library loads it at run time by
 * absolute path from the program folder and reaches every device through it: serial (and Bluetooth,
 * which is serial) through termios, parallel through /dev/lpN, network through TCP to the device's
 * data port, USB through the kernel's usblp node (printer class) or libusb bulk endpoints (vendor
 * class).
 *
 * One connection at a time. RKCCC_Read returns one whole reply per call: bytes are gathered until the
 * line has been idle for a few character times at the port's speed, at most RKCCC_MAX_BLOCK bytes; an
 * automatic status block comes back on its own. A read waits up to about one second for the first
 * byte; RKCCC_Wake ends that wait early. */
#ifndef QVR_COMM_RKCCCAPI_H
#define QVR_COMM_RKCCCAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RKCCC_EXPORT __attribute__((visibility("default")))

/* Results of RKCCC_Open and RKCCC_Write. */
#define RKCCC_OK 1          /* done */
#define RKCCC_OK_ALREADY 100 /* done; the connection was already up */
#define RKCCC_NO_ANSWER 1000 /* the device did not answer (also: a network device that refuses or
                                does not accept the connection) */
#define RKCCC_FAILED 0      /* any other failure; RKCCC_GetLastErrorText tells why */
#define RKCCC_NOT_SUPPORTED -1 /* the firmware functions */

/* Results of RKCCC_Read. */
#define RKCCC_READ_NOTHING 0
#define RKCCC_READ_STATUS 2 /* an automatic status block: 4 bytes, (first & 0x93) == 0x10 */
#define RKCCC_READ_REPLY 3  /* one reply block */
#define RKCCC_READ_ERROR -1 /* the connection failed */

#define RKCCC_MAX_BLOCK 65791

/* Connection types (OpenParams.connection). */
#define RKCCC_CONN_INIT -1     /* the call made once at load */
#define RKCCC_CONN_SERIAL 0
#define RKCCC_CONN_PARALLEL 1
#define RKCCC_CONN_USB_PRINTER 2
#define RKCCC_CONN_NETWORK 3
#define RKCCC_CONN_USB_VENDOR 4

#pragma pack(push, 1)
typedef struct OpenParams {
    int32_t connection;     /* RKCCC_CONN_* */
    int32_t always1;        /* 1 */
    int32_t serialIndex;    /* 0-based: COM1 is 0 */
    int32_t baudCode;       /* 1200 -> 0, 2400, 4800, 9600 -> 3, 19200, 38400, 57600, 115200 -> 7 */
    int32_t dataBits;
    int32_t parity;         /* 0 none, 1 odd, 2 even */
    int32_t reserved7;      /* 0 */
    int32_t serialKind;     /* 0, or 3 for a Bluetooth serial port */
    int32_t parallelIndex;  /* 0-based: LPT1 is 0 */
    int32_t usbIndex;       /* USB port number minus 1 */
    int32_t isDisplay;      /* 1 when the display itself answers on the port */
    uint8_t address[4];     /* IPv4 address of a network port, in order a.b.c.d */
    int32_t reserved13;
    int32_t reserved14;
    int32_t reserved15;
    int32_t timeoutMs;      /* 2000 */
    char portInfo[256];     /* PortInfo of a USB port, UTF-8, NUL-terminated */
} OpenParams;
#pragma pack(pop)

RKCCC_EXPORT int RKCCC_Open(const OpenParams *params);
RKCCC_EXPORT int RKCCC_Write(const uint8_t *bytes, int length, int *written);
RKCCC_EXPORT int RKCCC_Read(uint8_t *buffer, int size, int *length);
RKCCC_EXPORT int RKCCC_Close(void);
RKCCC_EXPORT int RKCCC_SetNoFlow(int flag);
RKCCC_EXPORT int RKCCC_GetIsOpen(void);
RKCCC_EXPORT int RKCCC_GetIsOnLine(void);
RKCCC_EXPORT int RKCCC_Terminate(void);

/* Firmware functions: present, never called by the utility; each answers RKCCC_NOT_SUPPORTED. */
RKCCC_EXPORT int FirmwareCompare(const char *file);
RKCCC_EXPORT int FirmwareUpdate(const char *file);
RKCCC_EXPORT int RegisteredCallbackProgress(void (*progress)(int percent));
RKCCC_EXPORT int GetFirmware(char *out, int size);
RKCCC_EXPORT int FirmwareUpload(const char *file);

/* Beyond the 13: wakes an RKCCC_Read that is waiting for its first byte, so the caller's receive
 * thread can be stopped at once. Safe from any thread. */
RKCCC_EXPORT void RKCCC_Wake(void);
/* Beyond the 13: the text of the last failed RKCCC_Open (system error and device path), cut to
 * size - 1 bytes and NUL-terminated; returns its full length. */
RKCCC_EXPORT int RKCCC_GetLastErrorText(char *out, int size);
/* Beyond the 13: the system's error number (errno) behind the last failed RKCCC_Open, 0 when the
 * failure had none, so a caller can tell the causes apart without reading the text. */
RKCCC_EXPORT int RKCCC_GetLastErrorNumber(void);

#ifdef __cplusplus
}
static_assert(sizeof(OpenParams) == 16 * 4 + 256, "OpenParams layout");
#endif

#endif /* QVR_COMM_RKCCCAPI_H */
