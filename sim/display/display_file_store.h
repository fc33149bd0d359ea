// The display's device files: the user data file ("Display/_USERDATA.dat") and a few others by
// folder and name, the parsing of the write and read commands' data, and the read of a file in
// blocks, each block waiting for the host's ACK (the last one included).
#pragma once

#include "sim/device_model.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qvr::sim {

class DisplayFileStore {
public:
    /* The longest folder or file name, in bytes. */
    static constexpr std::size_t kNameLength = 255;
    /* Device files kept besides the user data. */
    static constexpr std::size_t kOtherFiles = 16;

    struct FileName {
        std::string folder;
        std::string name;
        std::string path() const { return folder + "/" + name; }
    };
    struct FileWrite {
        FileName file;
        std::span<const std::uint8_t> content;
    };
    struct DeviceFile {
        std::shared_ptr<const Bytes> data;
        std::string sha256;
    };
    struct Transfer {
        std::shared_ptr<const Bytes> data;
        std::size_t sent = 0;  // data bytes sent so far
        std::size_t blocks = 0;
        bool lastSent = false;
    };

    /* The user data are `userData`, or without them a generated pattern of `patternSize` bytes.
     * Files together may hold `fileLimit` bytes besides the user data; a read sends `blockSize`
     * data bytes per block, and with `badFirstBlockHeader` the first block carries a wrong header
     * byte. */
    DisplayFileStore(const std::optional<Bytes> &userData, std::size_t patternSize, std::size_t fileLimit,
                     std::size_t blockSize, bool badFirstBlockHeader);

    /* The data of a write command: 00 00 folder 00 name 00 s1 s2 s3 s4 data (length little-endian).
     * Nothing, with the reason in `why`, when they are malformed. */
    static std::optional<FileWrite> parseWrite(std::span<const std::uint8_t> data, std::string &why);
    /* The data of a read command: 00 00 00 folder 00 name 00; nothing when malformed. */
    static std::optional<FileName> parseRead(std::span<const std::uint8_t> data);

    /* Stores the file, replacing one of the same name; false, with the reason in `why`, when the
     * other files would exceed the limit in size or number. */
    bool store(const FileWrite &write, std::string &why);
    /* Starts the read of a file and appends its first block to `out`; false when there is no such
     * file. */
    bool startRead(const FileName &file, Bytes &out);
    /* Appends the next block of the read under way. */
    void sendNextBlock(Bytes &out);
    void endRead() { transfer_.reset(); }

    const DeviceFile &userData() const { return userData_; }
    const std::map<std::string, DeviceFile> &otherFiles() const { return otherFiles_; }
    /* The read under way, if any. */
    const std::optional<Transfer> &transfer() const { return transfer_; }

private:
    std::size_t fileLimit_;
    std::size_t blockSize_;
    bool badFirstBlockHeader_;
    DeviceFile userData_;
    std::map<std::string, DeviceFile> otherFiles_;
    std::optional<Transfer> transfer_;
};

} // namespace qvr::sim
