#include "pages/archive/restore.h"

#include "app/engine/result_codes.h"
#include "pages/archive/backup.h"

#include <chrono>

namespace qvr::archive {

using app::IQVREngine;

namespace {

bool isRestoreGroup(std::uint8_t group) { return group >= kGroupPrepare && group <= kGroupSettings; }

} // namespace

CRestore::CRestore(ProgressFn progress, app::RestartWait restartWait, int from, int to)
    : progress_(std::move(progress), from, to), restartWait_(restartWait)
{
}

int CRestore::Run(IQVREngine &engine, CBakFileV2 &file)
{
    const int result = sendBlocks(engine, file);
    progress_.step(60);
    if (result == app::kResultOk) {
        app::waitForDisplayRestart(engine, kRestoreRestartWait, restartWait_,
                                   [this](std::chrono::milliseconds) { progress_.send(progress_.to()); });
    }
    progress_.step(100);
    return result;
}

int CRestore::sendBlocks(IQVREngine &engine, CBakFileV2 &file)
{
    if (file.entries().empty())
        return app::kResultInvalid;
    // Between a sent prepare block and a sent end block the display is in the user-setting mode.
    bool inUserSetting = false;
    int result = app::kResultOk;
    for (int index = 0;; ++index) {
        std::uint8_t group = 0;
        std::uint8_t item = 0;
        Bytes block;
        const std::int32_t read = file.ReadBlockAt(index, group, item, block);
        if (read == kBakEndOfTable || read == kBakNotFound)
            break;
        if (read != kBakOk) {
            result = app::kResultInvalid;
            break;
        }
        if (isRestoreGroup(group)) {
            result = engine.SendCommandBytes(block);
            // A prepare block whose reply is missing went out all the same: the display may have
            // entered the mode.
            if (group == kGroupPrepare && (result == app::kResultOk || result == app::kResultTimeout))
                inUserSetting = true;
            else if (group == kGroupEnd && result == app::kResultOk)
                inUserSetting = false;
            if (result != app::kResultOk)
                break;
        }
        progress_.step(10 * index);
    }
    // Not left stuck in the user-setting mode after a failure.
    if (result != app::kResultOk && inUserSetting)
        engine.SetUserSettingMode(false);
    return result;
}

} // namespace qvr::archive
