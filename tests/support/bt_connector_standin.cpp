// A stand-in for the Bluetooth connector tool where no radio exists. Started as the Bluetooth page
// starts the tool (no arguments), it leaves the COM name that QVR_STANDIN_PORT names as
// "Setting"/"VirtualComPort" in the connector's settings file, as the tool does once it has bound a
// device. Without that variable, or with arguments, it writes nothing and fails, as a cancelled
// tool leaves things.
#include "platform/folders.h"
#include "platform/private_profile.h"

#include <cstdlib>

int main(int argc, char **)
{
    const char *port = std::getenv("QVR_STANDIN_PORT");
    if (argc != 1 || !port)
        return 2;
    const auto file = qvr::platform::allUsersDataDir() / "KAVEL" / "RKBTConnector" / "RKBTSetting.ini";
    if (!qvr::platform::ensureDir(file.parent_path()))
        return 1;
    qvr::platform::ProfileFile settings = qvr::platform::ProfileFile::load(file);
    settings.set("Setting", "VirtualComPort", port);
    return settings.saveAtomic(file) ? 0 : 1;
}
