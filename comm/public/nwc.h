/* Network configuration functions exported by libPortLink.so.
 *
 * Network-attached devices answer a UDP request/reply protocol on port 3289. These functions
 * find them, read their network identity and settings, and change the settings in a
 * password-protected session. Every function returns a negative NWC_ERR_* code on failure.
 *
 * Addresses: an `ip` argument is an IPv4 address whose bytes in memory are the address in network
 * order (as in struct in_addr); 0xFFFFFFFF means broadcast, which goes to the address of the
 * QVR_BROADCAST_ADDR setting (default 255.255.255.255). In the records below the IPv4 fields are in
 * network order and the 16/32-bit numbers in host order.
 *
 * The functions share module state (time-out, tries, last error, the last search's device list);
 * they may be called from any thread, one call at a time is served. */
#ifndef QVR_COMM_NWC_H
#define QVR_COMM_NWC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NWC_EXPORT __attribute__((visibility("default")))

#define NWC_UDP_PORT 3289
#define NWC_VERSION 530

/* Result codes. */
#define NWC_OK 0
#define NWC_ERR_ARGUMENT -1     /* null argument or invalid settings */
#define NWC_ERR_SOCKET -2       /* socket could not be created or set to broadcast */
#define NWC_ERR_NO_REPLY -3     /* no acceptable reply after all tries */
#define NWC_ERR_SEND -4         /* request could not be sent completely */
#define NWC_ERR_RECEIVE -5      /* waiting or receiving failed */
#define NWC_ERR_REPLY -6        /* reply too short or with a non-zero result */
#define NWC_ERR_REFUSED -7      /* device refused a session step */
#define NWC_ERR_PASSWORD -8     /* wrong password, or password longer than 16 characters */
#define NWC_ERR_INDEX -9        /* search index out of range */
#define NWC_ERR_UNEXPECTED -255 /* unexpected result or more than 8 DNS servers */

#define NWC_MAX_PASSWORD 16
#define NWC_DNS_RECORD_SIZE 354
#define NWC_DNS_MAX_SERVERS 8

#pragma pack(push, 1)

/* Identity of one network interface (18 bytes). */
typedef struct NicInfo {
    uint8_t mac[6];
    uint32_t ip;          /* network order */
    uint16_t hwVersion;   /* high byte major, low byte minor */
    uint16_t swVersion;
    int32_t wireless;     /* 1 = wireless interface */
} NicInfo;

/* TCP/IP settings (14 bytes). */
typedef struct TcpIpSettings {
    uint16_t mode;        /* a reported 0 reads as 0x8000 */
    uint32_t ip;          /* network order */
    uint32_t mask;        /* network order */
    uint32_t gateway;     /* network order */
} TcpIpSettings;

typedef struct WirelessKey {
    uint8_t present;
    uint8_t key[14];
} WirelessKey;

/* Wireless settings (98 bytes). */
typedef struct WirelessSettings {
    uint8_t mode;            /* 1..11 */
    char ssid[33];           /* network name, NUL-terminated */
    uint8_t authentication;  /* 0, 1, 4 or 5 */
    uint8_t encryption;      /* 0..3 */
    uint8_t keyIndex;        /* 0..3 */
    uint8_t keyLength;       /* 0, 5 or 13 */
    WirelessKey keys[4];
} WirelessSettings;

#pragma pack(pop)

/* Layout of the 354-byte DNS record of NWCGetDNS / NWCSetDNS. */
#define NWC_DNS_OFF_HEAD 0       /* 2 bytes */
#define NWC_DNS_OFF_NAMES 2      /* 317 bytes: host and domain texts */
#define NWC_DNS_NAMES_SIZE 317
#define NWC_DNS_OFF_FLAGS 319    /* 2 bytes */
#define NWC_DNS_OFF_COUNT 321    /* 1 byte: number of servers, at most 8 */
#define NWC_DNS_OFF_SERVERS 322  /* count IPv4 addresses, network order */

NWC_EXPORT int NWCWSAStartup(void);
NWC_EXPORT int NWCWSACleanup(void);
NWC_EXPORT int NWCGetVersion(void);
NWC_EXPORT int NWCGetLastError(void);
NWC_EXPORT int NWCGetMaxTimeout(void);
NWC_EXPORT int NWCSetMaxTimeout(int seconds);
NWC_EXPORT int NWCGetMaxRetry(void);
NWC_EXPORT int NWCSetMaxRetry(int tries);

NWC_EXPORT int NWCListUp(uint32_t ip, int seconds);
NWC_EXPORT int NWCGetNIC(int index, NicInfo *out);
NWC_EXPORT int NWCGetNICInfo(uint32_t ip, NicInfo *out);

NWC_EXPORT int NWCGetSettingsByIP(uint32_t ip, TcpIpSettings *tcp, WirelessSettings *wl);
NWC_EXPORT int NWCGetSettingsByMAC(const uint8_t mac[6], uint32_t ip, TcpIpSettings *tcp, WirelessSettings *wl);
NWC_EXPORT int NWCSetSettingsByIP(uint32_t ip, const TcpIpSettings *tcp, const WirelessSettings *wl,
                                  const char *password);
NWC_EXPORT int NWCSetSettingsByMAC(const uint8_t mac[6], uint32_t ip, const TcpIpSettings *tcp,
                                   const WirelessSettings *wl, const char *password);

NWC_EXPORT int NWCGetWiFiStatus(uint32_t ip, uint8_t out[45]);
NWC_EXPORT int NWCGetLocation(uint32_t ip, char out[256]);
NWC_EXPORT int NWCGetAdmin(uint32_t ip, char out[256]);
NWC_EXPORT int NWCSetLocation(uint32_t ip, const char *text, const char *password);
NWC_EXPORT int NWCSetAdmin(uint32_t ip, const char *text, const char *password);
NWC_EXPORT int NWCGetDNS(uint32_t ip, uint8_t record[354]);
NWC_EXPORT int NWCSetDNS(uint32_t ip, const uint8_t record[354], const char *password);
NWC_EXPORT int NWCChangePasswd(uint32_t ip, const char *oldPassword, const char *newPassword);
NWC_EXPORT int NWCSelfTest(uint32_t ip, int value);

NWC_EXPORT int NWCGetASB(uint32_t ip, uint8_t out[12]);
NWC_EXPORT int NWCGetRxName(uint32_t ip, char out[32]);
NWC_EXPORT int NWCGetOnline(uint32_t ip);
NWC_EXPORT int NWCReset(uint32_t ip);
NWC_EXPORT int NWCClearBuffer(uint32_t ip);
NWC_EXPORT int NWCGetBufferSize(uint32_t ip, uint32_t *a, uint32_t *b);
NWC_EXPORT int NWCForceSend(uint32_t ip, int value);
NWC_EXPORT int NWCClearTimeout(uint32_t ip);
NWC_EXPORT int NWCGetConnectionIP(uint32_t ip, uint8_t out[4]);

#ifdef __cplusplus
}

static_assert(sizeof(NicInfo) == 18, "NicInfo is 18 bytes");
static_assert(sizeof(TcpIpSettings) == 14, "TcpIpSettings is 14 bytes");
static_assert(sizeof(WirelessSettings) == 98, "WirelessSettings is 98 bytes");
#endif

#endif /* QVR_COMM_NWC_H */
