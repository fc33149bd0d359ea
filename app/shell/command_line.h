// The launch switches: file mode ("/mF<file>") and a port to preselect ("/p<type>,<name>,...").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvr::shell {

class ICommandLineInfo {
public:
    virtual ~ICommandLineInfo() = default;

    /* Only id 101 with a file argument answers: copies it when the buffer is given and holds it
     * with its zero (true), else false; the length is set to the argument's length plus one. */
    virtual bool GetArgument(int id, char16_t *buffer, std::size_t *length) = 0;
    virtual int GetLaunchMode() = 0;
};

class CExtCommandLineInfo : public ICommandLineInfo {
public:
    enum LaunchMode { kLaunchNormal = 0, kLaunchPort = 1, kLaunchFile = 2 };
    static constexpr int kFileArgumentId = 101;
    /* The longest file argument: as long as a path may be (PATH_MAX with its zero); a longer one
     * cannot name a file and is dropped rather than cut into the name of another file. */
    static constexpr std::size_t kMaxFileArgumentUnits = 4095;
    static constexpr std::size_t kMaxPortNameUnits = 259;

    /* Examines every argument after the program name. */
    void ParseCommandLine(int argc, const char *const *argv);
    /* Examines one argument; anything but a "/" or "-" switch is ignored. */
    void ParseParam(std::u16string_view argument);

    bool GetArgument(int id, char16_t *buffer, std::size_t *length) override;
    int GetLaunchMode() override { return launchMode_; }

    const std::u16string &FileArgument() const { return fileArgument_; }
    int PortType() const { return portType_; }
    const std::u16string &PortName() const { return portName_; }
    int SerialSpeed() const { return serialSpeed_; }
    int SerialParity() const { return serialParity_; }
    int SerialDataLength() const { return serialDataLength_; }

private:
    void parsePortSwitch(std::u16string_view text);

    int launchMode_ = kLaunchNormal;
    std::u16string fileArgument_;
    int portType_ = -1;
    std::u16string portName_;
    int serialSpeed_ = 9600;
    int serialParity_ = 0;
    int serialDataLength_ = 8;
};

} // namespace qvr::shell
