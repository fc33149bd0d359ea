/*
 * Exposes the library's single CPortLink through C entry points: Initalize hands out its address
 * and the two error functions forward to it, so every caller shares one object, with its selected
 * port, queue and last open error.
 */
#include "comm/link/portlink_exports.h"

#include "comm/link/portlink.h"
#include "platform/folders.h"

namespace {

qvr::comm::CPortLink &theObject()
{
    // Built on first use and destroyed when the library is unloaded.
    static qvr::comm::CPortLink object(qvr::comm::PortLinkDependencies{
        qvr::platform::programDir() / "librkcccapi.so",
        qvr::comm::makeLibusbBackend(),
        qvr::comm::makeBluezBackend(),
        qvr::comm::SavedPortList::defaultPath(),
    });
    return object;
}

} // namespace

extern "C" {

qvr::comm::IPortLink *Initalize(void)
{
    return &theObject();
}

void Release(void) {}

int PortLinkLastOpenErrorNumber(void)
{
    return theObject().LastOpenErrorNumber();
}

int PortLinkLastOpenError(char *out, int size)
{
    return theObject().LastOpenError(out, size);
}
}
