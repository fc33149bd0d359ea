/*
 * Loads the port library from a folder, gets its IPortLink object from the exported "Initalize"
 * function, and forwards the port, transfer and callback calls to it. Each forwarder returns
 * PL_ERR_FAILURE when there is no link, so a missing or unusable library shows up as failing
 * calls. The constructor taking an IPortLink loads nothing, and its destructor only calls Shutdown
 * on that link. The two open-error functions are looked up separately and may be absent.
 */
#include "app/client/comm_manager.h"

#include "platform/folders.h"

#include <array>
#include <cstring>
#include <dlfcn.h>

namespace qvr::app {
namespace {

constexpr const char *kLibraryFile = "libPortLink.so";
// The longest open-failure text taken from the library; longer texts are cut.
constexpr std::size_t kMaxOpenErrorText = 1024;

} // namespace

CCommManager::CCommManager() : CCommManager(platform::programDir()) {}

CCommManager::CCommManager(const std::filesystem::path &folder)
{
    // Only an absolute path: a bare name would make dlopen search the library path.
    if (folder.empty() || !folder.is_absolute())
        return;
    const std::filesystem::path file = folder / kLibraryFile;
    // The path holds a slash, so no search path is used. RTLD_NOW resolves every symbol at load
    // time, so a library with an unresolved dependency fails here rather than at a later call.
    library_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        return;
    using InitializeFn = comm::IPortLink *(*)();
    auto initialize = reinterpret_cast<InitializeFn>(::dlsym(library_, "Initalize"));
    // Without the entry point no link can be made, so the library is unloaded again and the
    // manager is left with neither.
    if (!initialize) {
        ::dlclose(library_);
        library_ = nullptr;
        return;
    }
    // A null result leaves the library loaded, but every forwarder then returns PL_ERR_FAILURE.
    link_ = initialize();
    // Either lookup may give null: lastOpenError then returns an empty string and
    // lastOpenErrorNumber returns 0.
    lastOpenError_ = reinterpret_cast<LastOpenErrorFn>(::dlsym(library_, "PortLinkLastOpenError"));
    lastOpenErrorNumber_ = reinterpret_cast<LastOpenErrorNumberFn>(::dlsym(library_, "PortLinkLastOpenErrorNumber"));
}

CCommManager::CCommManager(comm::IPortLink *link) : link_(link) {}

CCommManager::~CCommManager()
{
    // Shutdown comes before dlclose because link_ was produced by the library, and unloading it
    // first would leave link_ pointing into unmapped code.
    if (link_)
        link_->Shutdown();
    if (library_)
        ::dlclose(library_);
}

std::string CCommManager::lastOpenError() const
{
    if (!lastOpenError_)
        return {};
    // The buffer is one byte longer than the limit and zero-filled, and strnlen stops at 1024, so
    // the text is bounded even if the library writes no terminator.
    std::array<char, kMaxOpenErrorText + 1> text{};
    lastOpenError_(text.data(), static_cast<int>(text.size()));
    return std::string(text.data(), ::strnlen(text.data(), kMaxOpenErrorText));
}

int CCommManager::lastOpenErrorNumber() const
{
    return lastOpenErrorNumber_ ? lastOpenErrorNumber_() : 0;
}

std::uint32_t CCommManager::GetSavedPorts(comm::PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    return link_ ? link_->GetSavedPorts(out, capacity, count) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::GetServicePorts(comm::PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    return link_ ? link_->GetServicePorts(out, capacity, count) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::EnumeratePorts(std::int32_t type, comm::PortRecord *out, std::int32_t capacity,
                                           std::int32_t *count)
{
    return link_ ? link_->EnumeratePorts(type, out, capacity, count) : comm::PL_ERR_FAILURE;
}

std::int32_t CCommManager::FindSavedPort(const comm::PortRecord *record)
{
    // This call has a signed result, so the shared failure code is cast to fit.
    return link_ ? link_->FindSavedPort(record) : static_cast<std::int32_t>(comm::PL_ERR_FAILURE);
}

std::uint32_t CCommManager::SelectPort(const comm::PortRecord *record)
{
    return link_ ? link_->SelectPort(record) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::UpdateSavedPort(std::int32_t index, const comm::PortRecord *record)
{
    return link_ ? link_->UpdateSavedPort(index, record) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::GetSelectedPort(comm::PortRecord *out)
{
    return link_ ? link_->GetSelectedPort(out) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::GetSavedPort(std::int32_t index, comm::PortRecord *out)
{
    return link_ ? link_->GetSavedPort(index, out) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::AddSavedPort(const comm::PortRecord *record)
{
    return link_ ? link_->AddSavedPort(record) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::RemoveSavedPort(const comm::PortRecord *record)
{
    return link_ ? link_->RemoveSavedPort(record) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Open(bool claim)
{
    return link_ ? link_->Open(claim) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Close()
{
    return link_ ? link_->Close() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                                 std::int32_t timeoutMs)
{
    return link_ ? link_->Read(buffer, size, length, timeoutMs) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                                  std::int32_t timeoutMs)
{
    return link_ ? link_->Write(bytes, length, written, timeoutMs) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::GetDeviceStatus(std::int32_t *status)
{
    return link_ ? link_->GetDeviceStatus(status) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::RecoverDevice()
{
    // The flag passed to RecoverDevice is always false; callers cannot choose it here.
    return link_ ? link_->RecoverDevice(false) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Shutdown()
{
    return link_ ? link_->Shutdown() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::PurgeReceived()
{
    return link_ ? link_->PurgeReceived() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::ResetDevice()
{
    return link_ ? link_->ResetDevice() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::CancelJob()
{
    return link_ ? link_->CancelJob() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::SetNoFlow(bool flag)
{
    return link_ ? link_->SetNoFlow(flag) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::ResumeAfterError()
{
    return link_ ? link_->ResumeAfterError() : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                                    comm::ReceiveCallback callback, std::uint32_t *id,
                                                    std::uint32_t user)
{
    return link_ ? link_->RegisterReceiveCallback(prefix, prefixLength, callback, id, user) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::UnregisterReceiveCallback(std::uint32_t id)
{
    return link_ ? link_->UnregisterReceiveCallback(id) : comm::PL_ERR_FAILURE;
}

std::uint32_t CCommManager::Unsupported(std::int32_t flag, std::int32_t /*value*/)
{
    // Never reaches the link: a nonzero flag gives PL_ERR_FAILURE, zero gives PL_ERR_ARGUMENT, and
    // value is ignored.
    return flag != 0 ? comm::PL_ERR_FAILURE : comm::PL_ERR_ARGUMENT;
}

void CCommManager::NoOperation26() {}

} // namespace qvr::app
