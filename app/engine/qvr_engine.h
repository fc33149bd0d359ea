// CQVREngine: the display engine. Sends each operation's command through the engine base's
// transactions, or records it in the collect buffer while collect mode is on.
#pragma once

#include "app/engine/engine_base.h"
#include "app/engine/iqvr_engine.h"

namespace qvr::app {

// Each operation overrides IQVREngine. Both send paths end in the engine base's Transact or
// SendBytes.
class CQVREngine : public CEngineBase, public IQVREngine {
public:
    // The reply time-out until SetTimeout changes it, and the value that SetTimeout(-1) restores.
    static constexpr int kDefaultTimeoutMs = 5000;

    CQVREngine() = default;
    ~CQVREngine() override = default;

    int ClearScreen() override;
    int InitializeDisplay() override;
    int ExecuteSelfTest() override;
    // Writes at most capacity - 1 bytes plus a terminator. A null out or a capacity of 0 is
    // refused.
    int GetDisplayInformation(std::uint8_t type, char *out, std::size_t capacity) override;
    int ShowCurrentSettings(std::uint8_t step) override;
    int SetUserSettingMode(bool enter) override;
    int SetMemorySwitches(const std::vector<MemorySwitchRecord> &records) override;
    int GetMemorySwitch(MemorySwitchRecord &record) override;
    int SetTextColor(const Rgb &rgb) override;
    int SetBackgroundColor(std::uint8_t n, const Rgb &rgb) override;
    int ExecuteControlM1() override;
    int ExecuteControlM2() override;
    int SetControlM3(bool on) override;
    int SetSlideshowValueK1(std::uint8_t n) override;
    int SetSlideshowRangeK2(std::uint8_t a, std::uint8_t b) override;
    int SetSlideshowRunning(bool run) override;
    int SetSlideshowInterval(std::uint8_t n) override;
    int SetSlideshowFlagK5(bool on) override;
    int DeleteAllNvImages() override;
    int DeleteNvImage(const ImageKey &key) override;
    int DeleteAllSlideshowImages() override;
    int DeleteBackgroundFrame() override;
    int RegisterNvImage(const ImageKey &key, const ByteVector &image) override;
    int RegisterSlideshowImage(std::uint8_t index, const ByteVector &image) override;
    int RegisterBackgroundFrame(const ByteVector &image) override;
    int PlaceNvImage(const ImageKey &key, std::uint16_t a, std::uint16_t b, std::uint8_t c,
                     std::uint16_t d, std::uint16_t e) override;
    int PreviewNvImages(std::uint8_t step) override;
    int ClearNvArea(std::uint8_t n) override;
    int WriteDeviceFile(const std::string &folder, const std::string &name,
                        const ByteVector &data) override;
    // On kResultBufferSmall, *size still holds the file's length.
    int ReadDeviceFile(const std::string &folder, const std::string &name, std::uint8_t *buffer,
                       std::uint32_t capacity, std::uint32_t *size) override;
    int DisplayText(const std::string &text, bool newline) override;
    void SetCollectMode(bool on) override;
    bool GetCollectedCommands(std::uint8_t *buffer, std::uint32_t capacity,
                              std::uint32_t *size) override;
    int SendCommandBytes(const ByteVector &bytes) override;
    void SetTimeout(int ms) override;
    void SetWaitForReply(bool on) override;

private:
    /* Raw bytes of a single-purpose command: collected, or sent with SendBytes. */
    int sendRaw(const ByteVector &bytes, int timeoutMs);
    /* One display command: collected, or sent with Transact and the parser (null: no reply). */
    int sendCommand(std::uint8_t kind, std::uint8_t function, const ByteVector &data, IParser *parser,
                    int timeoutMs);

    // While true, sendRaw and sendCommand append to collected_ instead of sending. DisplayText,
    // SetSlideshowFlagK5 and SendCommandBytes still send.
    bool collect_ = false;
    // Bytes of the commands recorded in collect mode, in call order. It is emptied by
    // SetCollectMode and by a full GetCollectedCommands copy.
    ByteVector collected_;
    // The time-out for commands that may be answered, and for a few that are not, such as
    // ClearScreen and leaving user-setting mode.
    int replyTimeoutMs_ = kDefaultTimeoutMs;
    // When false, the answerable writes (entering user-setting mode, writing a device file,
    // replayed bytes) are sent without waiting for a reply; reads still wait.
    bool waitForReply_ = true;
};

} // namespace qvr::app
