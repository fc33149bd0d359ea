#include "tests/support/usb_testbed.h"

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace qvr::test {
namespace {

/* The sysfs paths ("/devices/...") a fixture describes, in file order. */
std::vector<std::string> devicePaths(const fs::path &fixture)
{
    std::vector<std::string> paths;
    std::ifstream in(fixture);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("P: ", 0) == 0)
            paths.push_back(line.substr(3));
    }
    return paths;
}

/* The /dev name of a sysfs device (DEVNAME in its uevent: "bus/usb/001/002"); empty for none. */
std::string nodeName(const fs::path &sysDevice)
{
    std::ifstream in(sysDevice / "uevent");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("DEVNAME=", 0) == 0)
            return line.substr(8);
    }
    return {};
}

} // namespace

fs::path usbFixtureDir()
{
    return QVR_USB_FIXTURE_DIR;
}

UsbTestbed::UsbTestbed() : bed_(umockdev_testbed_new())
{
    gchar *root = umockdev_testbed_get_root_dir(bed_);
    root_ = root;
    g_free(root);
    plug("root_hub");
}

UsbTestbed::~UsbTestbed()
{
    // The bed stops its worker before the bridges it calls go.
    g_object_unref(bed_);
    bridges_.clear();
}

bool UsbTestbed::active()
{
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "libumockdev-preload");
}

bool UsbTestbed::plug(const std::string &fixture)
{
    const fs::path file = usbFixtureDir() / (fixture + ".umockdev");
    const std::vector<std::string> paths = devicePaths(file);
    // The devices answer before anyone can learn that they are there.
    for (const std::string &path : paths)
        if (auto it = bridges_.find(path); it != bridges_.end())
            it->second->reconnect();
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_file(bed_, file.c_str(), &error)) {
        if (error)
            g_error_free(error);
        return false;
    }
    for (const std::string &path : paths)
        umockdev_testbed_uevent(bed_, ("/sys" + path).c_str(), "add");
    return true;
}

void UsbTestbed::unplug(const std::string &sysPath)
{
    if (auto it = bridges_.find(sysPath); it != bridges_.end())
        it->second->disconnect();
    const fs::path device = root_ / ("sys" + sysPath);
    // Interfaces and class devices below the device go first, as the kernel reports them.
    std::vector<std::string> below;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(device, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink() || !it->is_directory() || !fs::exists(it->path() / "uevent"))
            continue;
        below.push_back("/" + fs::relative(it->path(), root_).string());
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        umockdev_testbed_uevent(bed_, it->c_str(), "remove");
    umockdev_testbed_uevent(bed_, ("/sys" + sysPath).c_str(), "remove");
    std::vector<fs::path> nodes;
    for (const std::string &path : below)
        if (const std::string node = nodeName(root_ / path.substr(1)); !node.empty())
            nodes.push_back(root_ / "dev" / node);
    if (const std::string node = nodeName(device); !node.empty())
        nodes.push_back(root_ / "dev" / node);
    umockdev_testbed_remove_device(bed_, ("/sys" + sysPath).c_str());
    // The bed leaves the nodes and the bus and class links of removed devices behind; the kernel
    // does not.
    for (const fs::path &node : nodes)
        fs::remove(node, ec);
    for (const char *folder : {"sys/bus", "sys/class"}) {
        for (fs::recursive_directory_iterator it(root_ / folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_symlink() && !fs::exists(it->path()))
                fs::remove(it->path(), ec);
        }
    }
}

UsbdevfsBridge *UsbTestbed::bridge(const std::string &sysPath, const std::string &devNode, const std::string &stream)
{
    auto bridge = std::make_unique<UsbdevfsBridge>(root_ / ("sys" + sysPath), stream);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bed_, devNode.c_str(), bridge->handler(), &error)) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    UsbdevfsBridge *raw = bridge.get();
    bridges_[sysPath] = std::move(bridge);
    return raw;
}

fs::path UsbTestbed::nodeFile(const std::string &devNode) const
{
    return root_ / devNode.substr(1);
}

} // namespace qvr::test
