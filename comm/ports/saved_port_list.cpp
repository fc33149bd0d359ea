#include "comm/ports/saved_port_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "platform/folders.h"
#include "platform/private_profile.h"

namespace fs = std::filesystem;

namespace qvr::comm {
namespace {

using platform::ProfileFile;

constexpr const char *kMainSection = "Main";
constexpr const char *kCountKey = "PortCount";

/* One key of an entry section and the record field it holds: a text or an integer. */
struct EntryKey {
    const char *name;
    PortText PortRecord::*text;
    std::int32_t PortRecord::*number;
};

/* The keys of an entry in the order they are written. */
constexpr EntryKey kEntryKeys[] = {
    {"PortType", nullptr, &PortRecord::PortType},
    {"PortName", &PortRecord::PortName, nullptr},
    {"ReadTimeout", nullptr, &PortRecord::ReadTimeout},
    {"WriteTimeout", nullptr, &PortRecord::WriteTimeout},
    {"PortHander", nullptr, &PortRecord::PortHander},
    {"PortPath", &PortRecord::PortPath, nullptr},
    {"PortInfo", &PortRecord::PortInfo, nullptr},
    {"DeviceName", &PortRecord::DeviceName, nullptr},
    {"SerialMemorySwitch", nullptr, &PortRecord::SerialMemorySwitch},
    {"SerialSpeed", nullptr, &PortRecord::SerialSpeed},
    {"SerialParity", nullptr, &PortRecord::SerialParity},
    {"SerialDataLength", nullptr, &PortRecord::SerialDataLength},
    {"SerialFlowControl", nullptr, &PortRecord::SerialFlowControl},
    {"USBIFType", nullptr, &PortRecord::USBIFType},
    {"USBClass", nullptr, &PortRecord::USBClass},
    {"IFName", &PortRecord::IFName, nullptr},
    {"IFVersion", &PortRecord::IFVersion, nullptr},
    {"IFSoftVer", &PortRecord::IFSoftVer, nullptr},
    {"IFSerialNum", &PortRecord::IFSerialNum, nullptr},
    {"IFExtra", &PortRecord::IFExtra, nullptr},
    {"PRSVersion", nullptr, &PortRecord::PRSVersion},
    {"DeviceType", nullptr, &PortRecord::DeviceType},
};

std::string entrySection(std::int32_t index)
{
    char name[24];
    std::snprintf(name, sizeof name, "Entry%03d", index);
    return name;
}

/* The name of the n-th USB port, "%03d" of n. */
std::u16string usbNumber(std::int32_t n)
{
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%03d", n);
    return std::u16string(digits, digits + length);
}

char16_t foldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool sameText(std::u16string_view a, std::u16string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

bool samePort(const PortRecord &entry, const PortRecord &record)
{
    if (entry.PortType != record.PortType)
        return false;
    const std::u16string_view name = portTextView(entry.PortName);
    if (record.PortType == kPortUsb) {
        if (!name.empty() && sameText(portTextView(entry.DeviceName), portTextView(record.DeviceName)) &&
            sameText(name, portTextView(record.PortName)))
            return true;
        const std::u16string_view path = portTextView(entry.PortPath);
        return entry.PortHander == 1 && !path.empty() && sameText(path, portTextView(record.PortPath));
    }
    return !name.empty() && sameText(name, portTextView(record.PortName));
}

/* The list held in memory while one operation works on it. */
class ListFile {
public:
    explicit ListFile(ProfileFile profile) : profile_(std::move(profile))
    {
        const int stated = profile_.integer(kMainSection, kCountKey, -1);
        while (count_ < stated && count_ < SavedPortList::kMaxPorts && profile_.hasSection(entrySection(count_)))
            ++count_;
    }

    const ProfileFile &profile() const { return profile_; }
    std::int32_t count() const { return count_; }

    PortRecord read(std::int32_t index) const
    {
        const std::string section = entrySection(index);
        PortRecord record{};
        setPortText(record.PortTypeName, profile_.string(section, "PortType", ""));
        for (const EntryKey &key : kEntryKeys) {
            if (key.text)
                setPortText(record.*key.text, profile_.string(section, key.name, ""));
            else
                record.*key.number = profile_.integer(section, key.name, -1);
        }
        return record;
    }

    /* Only the fields that tell one port from another (see samePort), read as read() does. */
    PortRecord readIdentity(std::int32_t index) const
    {
        const std::string section = entrySection(index);
        PortRecord record{};
        record.PortType = profile_.integer(section, "PortType", -1);
        record.PortHander = profile_.integer(section, "PortHander", -1);
        setPortText(record.PortName, profile_.string(section, "PortName", ""));
        setPortText(record.DeviceName, profile_.string(section, "DeviceName", ""));
        setPortText(record.PortPath, profile_.string(section, "PortPath", ""));
        return record;
    }

    void write(std::int32_t index, const PortRecord &record)
    {
        const std::string section = entrySection(index);
        for (const EntryKey &key : kEntryKeys)
            profile_.set(section, key.name,
                         key.text ? portTextUtf8(record.*key.text) : std::to_string(record.*key.number));
    }

    std::int32_t find(const PortRecord &record) const
    {
        for (std::int32_t i = 0; i < count_; ++i)
            if (samePort(readIdentity(i), record))
                return i;
        return -1;
    }

    /* The first USB number a probe record (USB, empty DeviceName, PortName the number) is not found
     * with. Such a probe matches exactly the USB entries with an empty DeviceName and its PortName, so
     * their names are gathered in one pass instead of a search per number. */
    std::u16string newUsbNumber() const
    {
        std::vector<std::u16string> taken;
        for (std::int32_t i = 0; i < count_; ++i) {
            const PortRecord entry = readIdentity(i);
            if (entry.PortType == kPortUsb && portTextView(entry.DeviceName).empty())
                taken.emplace_back(portTextView(entry.PortName));
        }
        // Each number found needs an entry of its own, so one of the first taken.size() + 1 is free.
        for (std::int32_t n = 1;; ++n) {
            std::u16string candidate = usbNumber(n);
            if (std::none_of(taken.begin(), taken.end(), [&](const std::u16string &t) { return sameText(t, candidate); }))
                return candidate;
        }
    }

    void append(const PortRecord &record)
    {
        clearSection(entrySection(count_)); // a stale section past the end of the list
        write(count_, record);
        setCount(count_ + 1);
    }

    /* Entries after index move up by one; the last section goes. */
    void remove(std::int32_t index)
    {
        for (std::int32_t i = index; i + 1 < count_; ++i)
            move(i + 1, i);
        profile_.removeSection(entrySection(count_ - 1));
        setCount(count_ - 1);
    }

    /* Deletes every entry handled by a port service; true when there was one. Deleting them one at a
     * time moves each later entry up once per deletion before it; moving each kept entry straight to
     * its final place gives the same list in one pass. */
    bool removeServicePorts()
    {
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < count_; ++i) {
            if (profile_.integer(entrySection(i), "PortHander", -1) == 1)
                continue;
            if (kept != i)
                move(i, kept);
            ++kept;
        }
        if (kept == count_)
            return false;
        for (std::int32_t i = kept; i < count_; ++i)
            profile_.removeSection(entrySection(i));
        setCount(kept);
        return true;
    }

private:
    /* The target section keeps its place in the file and gets the keys of the moved entry, its unknown
     * keys included; the known keys are rewritten as the entry reads. */
    void move(std::int32_t from, std::int32_t to)
    {
        const std::string source = entrySection(from);
        const std::string target = entrySection(to);
        const PortRecord record = read(from);
        clearSection(target);
        for (const std::string &line : profile_.sectionLines(source)) {
            const std::size_t eq = line.find('=');
            profile_.set(target, line.substr(0, eq), line.substr(eq + 1));
        }
        write(to, record);
    }

    void clearSection(const std::string &section)
    {
        for (const std::string &line : profile_.sectionLines(section))
            profile_.removeKey(section, line.substr(0, line.find('=')));
    }

    void setCount(std::int32_t count)
    {
        count_ = count;
        profile_.set(kMainSection, kCountKey, std::to_string(count));
    }

    ProfileFile profile_;
    std::int32_t count_ = 0;
};

/* An advisory lock on "<list file>.lock". The list file itself cannot carry the lock: every change
 * replaces it with a new file. */
class ListLock {
public:
    ListLock() = default;
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    ~ListLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }

    bool acquire(const fs::path &listFile, bool exclusive)
    {
        const std::string lockFile = listFile.string() + ".lock";
        fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd_ < 0)
            return false;
        int rc;
        do
            rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }

private:
    int fd_ = -1;
};

/* The list as it is on disk now, or nothing when it is unusable. */
std::optional<ListFile> readList(const fs::path &file)
{
    if (!platform::ensureDir(file.parent_path()))
        return std::nullopt;
    ListLock lock;
    lock.acquire(file, false); // without the lock the read still sees a whole file
    std::optional<ProfileFile> profile = ProfileFile::tryLoad(file);
    if (!profile)
        return std::nullopt;
    return ListFile(std::move(*profile));
}

/* One change of the list: read under the exclusive lock, changed in memory, replaced atomically. */
class ListChange {
public:
    enum class State { Ready, Unusable, Unlocked };

    explicit ListChange(const fs::path &file) : file_(file)
    {
        if (!platform::ensureDir(file_.parent_path()))
            return;
        if (!lock_.acquire(file_, true)) {
            state_ = State::Unlocked;
            return;
        }
        if (std::optional<ProfileFile> profile = ProfileFile::tryLoad(file_)) {
            list_.emplace(std::move(*profile));
            state_ = State::Ready;
        }
    }

    State state() const { return state_; }
    ListFile &list() { return *list_; }
    bool commit() const { return list_->profile().saveAtomic(file_); }

private:
    fs::path file_;
    State state_ = State::Unusable;
    ListLock lock_;
    std::optional<ListFile> list_;
};

} // namespace

SavedPortList::SavedPortList(fs::path file) : file_(std::move(file)) {}

fs::path SavedPortList::defaultPath()
{
    const fs::path program = platform::programDir().filename();
    if (program.empty())
        return {};
    return platform::allUsersDataDir() / "KAVEL" / program / "PortLink.ini";
}

std::uint32_t SavedPortList::getSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) const
{
    if (!count)
        return PL_ERR_ARGUMENT;
    *count = 0;
    std::optional<ListFile> list = readList(file_);
    if (!list)
        return PL_OK;
    *count = list->count();
    const std::int32_t copied = out ? std::clamp(capacity, 0, *count) : 0;
    for (std::int32_t i = 0; i < copied; ++i)
        out[i] = list->read(i);
    return PL_OK;
}

std::uint32_t SavedPortList::getSavedPort(std::int32_t index, PortRecord *out) const
{
    if (!out)
        return PL_ERR_ARGUMENT;
    std::optional<ListFile> list = readList(file_);
    if (!list || index < 0 || index >= list->count())
        return PL_ERR_FAILURE;
    *out = list->read(index);
    return PL_OK;
}

std::int32_t SavedPortList::findSavedPort(const PortRecord &record) const
{
    std::optional<ListFile> list = readList(file_);
    return list ? list->find(record) : -1;
}

std::uint32_t SavedPortList::updateSavedPort(std::int32_t index, const PortRecord &record)
{
    ListChange change(file_);
    if (change.state() != ListChange::State::Ready)
        return PL_ERR_FAILURE;
    ListFile &list = change.list();
    if (index < 0 || index >= list.count())
        return PL_ERR_FAILURE;
    PortRecord stored = record;
    if (record.PortType == kPortUsb) {
        if (list.find(record) == index) {
            const PortRecord entry = list.read(index);
            std::copy_n(entry.PortName, kPortTextUnits, stored.PortName);
        } else {
            setPortText(stored.PortName, list.newUsbNumber());
        }
    }
    list.write(index, stored);
    return change.commit() ? PL_OK : PL_ERR_FAILURE;
}

std::uint32_t SavedPortList::addSavedPort(const PortRecord &record, std::vector<PortRecord> &usbPorts)
{
    PortRecord stored = record;
    if (record.PortHander == 0 && record.PortType == kPortUsb && !usbPorts.empty()) {
        for (std::size_t i = 0; i < usbPorts.size(); ++i) {
            if (sameText(portTextView(record.PortName), usbNumber(static_cast<std::int32_t>(i + 1)))) {
                std::copy_n(usbPorts[i].PortInfo, kPortTextUnits, stored.PortInfo);
                stored.USBClass = usbPorts[i].USBClass;
                break;
            }
        }
        usbPorts.clear();
    }

    ListChange change(file_);
    if (change.state() != ListChange::State::Ready)
        return PL_ERR_FAILURE;
    ListFile &list = change.list();
    list.removeServicePorts();
    bool full = false;
    if (const std::int32_t index = list.find(stored); index >= 0)
        list.write(index, stored);
    else if (list.count() < kMaxPorts)
        list.append(stored);
    else
        full = true;
    // Written even when full: the refresh may have changed the list.
    return change.commit() && !full ? PL_OK : PL_ERR_FAILURE;
}

std::uint32_t SavedPortList::removeSavedPort(const PortRecord &record)
{
    ListChange change(file_);
    if (change.state() == ListChange::State::Unusable)
        return PL_ERR_NOT_SAVED;
    if (change.state() == ListChange::State::Unlocked)
        return PL_ERR_FAILURE;
    ListFile &list = change.list();
    bool changed = list.removeServicePorts();
    const std::int32_t index = list.find(record);
    if (index >= 0) {
        list.remove(index);
        changed = true;
    }
    if (changed && !change.commit())
        return PL_ERR_FAILURE;
    return index >= 0 ? PL_OK : PL_ERR_NOT_SAVED;
}

std::uint32_t SavedPortList::refresh()
{
    ListChange change(file_);
    if (change.state() == ListChange::State::Unusable)
        return PL_OK;
    if (change.state() == ListChange::State::Unlocked)
        return PL_ERR_FAILURE;
    if (!change.list().removeServicePorts())
        return PL_OK;
    return change.commit() ? PL_OK : PL_ERR_FAILURE;
}

} // namespace qvr::comm
