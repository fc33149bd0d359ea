// IQVREngine: the operations the program and its pages use to talk to a display. Every operation
// builds one display command and sends it (or, in collect mode, records its bytes); results are the
// codes of app/engine/result_codes.h. The slot order is part of the contract.
#pragma once

#include "app/engine/byte_vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvr::app {

/* One memory switch: byte 0 the switch number, bytes 1-8 one character per bit, byte 1 for bit 1
 * (least significant) up to byte 8 for bit 8: '0' off, '1' on, '2' leave unchanged. */
using MemorySwitchRecord = std::array<std::uint8_t, 9>;

/* Two-byte key code of a picture stored in the display. */
using ImageKey = std::array<std::uint8_t, 2>;

/* Red, green, blue. */
using Rgb = std::array<std::uint8_t, 3>;

/* Size of the buffer GetDisplayInformation callers pass. */
inline constexpr std::size_t kDisplayInformationSize = 255;

/* Largest user data file ReadDeviceFile accepts: a transfer that grows past it is cancelled. */
inline constexpr std::uint32_t kMaxDeviceFileSize = 64u * 1024u * 1024u;

/* The background frame's fixed key. */
inline constexpr ImageKey kBackgroundFrameKey = {0x27, 0x46};

class IQVREngine {
public:
    virtual ~IQVREngine() = default;                                                            // 0

    virtual int ClearScreen() = 0;                                                              // 1
    virtual int InitializeDisplay() = 0;                                                        // 2
    virtual int ExecuteSelfTest() = 0;                                                          // 3
    /* Asks for one information text ('A' firmware, 'C' model, 'D' serial number, 'E' language) and
     * copies it into out, cut to capacity - 1 bytes and always followed by a zero byte. */
    virtual int GetDisplayInformation(std::uint8_t type, char *out, std::size_t capacity) = 0; // 4
    virtual int ShowCurrentSettings(std::uint8_t step) = 0;                                     // 5
    virtual int SetUserSettingMode(bool enter) = 0;                                             // 6
    virtual int SetMemorySwitches(const std::vector<MemorySwitchRecord> &records) = 0;          // 7
    /* Reads switch record[0] into record[1..8]; a reply of other than eight '0'/'1' characters
     * gives -1100 and leaves the record as it was. */
    virtual int GetMemorySwitch(MemorySwitchRecord &record) = 0;                                // 8
    virtual int SetTextColor(const Rgb &rgb) = 0;                                               // 9
    virtual int SetBackgroundColor(std::uint8_t n, const Rgb &rgb) = 0;                         // 10
    virtual int ExecuteControlM1() = 0;                                                         // 11
    virtual int ExecuteControlM2() = 0;                                                         // 12
    virtual int SetControlM3(bool on) = 0;                                                      // 13
    virtual int SetSlideshowValueK1(std::uint8_t n) = 0;                                        // 14
    virtual int SetSlideshowRangeK2(std::uint8_t a, std::uint8_t b) = 0;                        // 15
    virtual int SetSlideshowRunning(bool run) = 0;                                              // 16
    /* n in units of five seconds' worth of the display's interval byte: sends n x 5, 1..255. */
    virtual int SetSlideshowInterval(std::uint8_t n) = 0;                                       // 17
    virtual int SetSlideshowFlagK5(bool on) = 0;                                                // 18
    virtual int DeleteAllNvImages() = 0;                                                        // 19
    virtual int DeleteNvImage(const ImageKey &key) = 0;                                         // 20
    virtual int DeleteAllSlideshowImages() = 0;                                                 // 21
    virtual int DeleteBackgroundFrame() = 0;                                                    // 22
    virtual int RegisterNvImage(const ImageKey &key, const ByteVector &image) = 0;              // 23
    virtual int RegisterSlideshowImage(std::uint8_t index, const ByteVector &image) = 0;        // 24
    virtual int RegisterBackgroundFrame(const ByteVector &image) = 0;                           // 25
    virtual int PlaceNvImage(const ImageKey &key, std::uint16_t a, std::uint16_t b, std::uint8_t c,
                             std::uint16_t d, std::uint16_t e) = 0;                             // 26
    virtual int PreviewNvImages(std::uint8_t step) = 0;                                         // 27
    virtual int ClearNvArea(std::uint8_t n) = 0;                                                // 28
    virtual int WriteDeviceFile(const std::string &folder, const std::string &name,
                                const ByteVector &data) = 0;                                    // 29
    /* Reads a file of at most kMaxDeviceFileSize bytes; size is set on success and on -5001. */
    virtual int ReadDeviceFile(const std::string &folder, const std::string &name,
                               std::uint8_t *buffer, std::uint32_t capacity,
                               std::uint32_t *size) = 0;                                        // 30
    virtual int DisplayText(const std::string &text, bool newline) = 0;                         // 31
    virtual void SetCollectMode(bool on) = 0;                                                   // 32
    /* size = collected byte count. A null buffer asks for the size only; a buffer smaller than the
     * collected bytes gets nothing (false) and the bytes stay collected. */
    virtual bool GetCollectedCommands(std::uint8_t *buffer, std::uint32_t capacity,
                                      std::uint32_t *size) = 0;                                 // 33
    /* Replays recorded commands. With the wait flag set, the bytes go out up to each command the
     * display answers (entering the user-setting mode, writing a device file) and its reply is
     * awaited before the rest: a missing reply gives -1002, a refused write -1104. */
    virtual int SendCommandBytes(const ByteVector &bytes) = 0;                                  // 34
    virtual void SetTimeout(int ms) = 0;                                                        // 35
    virtual void SetWaitForReply(bool on) = 0;                                                  // 36
};

} // namespace qvr::app
