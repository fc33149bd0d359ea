#include "pages/archive/backup.h"

#include "app/engine/result_codes.h"
#include "platform/clock.h"

#include <chrono>

namespace qvr::archive {

using app::IQVREngine;

namespace {

/* Moves the engine's collected command bytes into out; false when nothing was collected. */
bool takeCollected(IQVREngine &engine, Bytes &out)
{
    std::uint32_t size = 0;
    if (!engine.GetCollectedCommands(nullptr, 0, &size))
        return false;
    out.assign(size, 0);
    std::uint32_t taken = 0;
    return engine.GetCollectedCommands(out.data(), size, &taken) && taken == size;
}

/* Collected bytes as one block; a failure result, or 1. */
int addCollected(IQVREngine &engine, CBakFileV2 &file, std::uint8_t group)
{
    Bytes block;
    if (!takeCollected(engine, block))
        return app::kResultNothing;
    return file.AddBlock(group, 1, block) < 0 ? kResultBackupFile : app::kResultOk;
}

/* The pages' settings back to back into data: 1 when a page gave some, -1102 when none took part,
 * or the failure of the page that ended it. */
int collectSettings(const std::vector<BackupDataSource> &sources, Bytes &data)
{
    int result = app::kResultUnsupported;
    for (const BackupDataSource &source : sources) {
        std::uint32_t size = 0;
        int answer = source.querySize ? source.querySize(size) : app::kResultUnsupported;
        if (answer == app::kResultUnsupported)
            continue;
        if (answer != app::kResultOk)
            return answer;
        if (size > kMaxSettingsData - data.size() || !source.fill)
            return app::kResultInvalid;
        const std::size_t at = data.size();
        data.resize(at + size);
        answer = source.fill(std::span<std::uint8_t>(data).subspan(at, size));
        if (answer == app::kResultUnsupported) {
            data.resize(at);
            continue;
        }
        if (answer != app::kResultOk)
            return answer;
        result = app::kResultOk;
    }
    return result;
}

} // namespace

CBackup::CBackup(ProgressFn progress, int from, int to) : progress_(std::move(progress), from, to)
{
}

int CBackup::Run(IQVREngine &engine, const std::vector<BackupDataSource> &sources, CBakFileV2 &file)
{
    const int result = runSteps(engine, sources, file);
    engine.SetCollectMode(false);
    engine.SetTimeout(-1);
    progress_.step(100);
    return result;
}

int CBackup::runSteps(IQVREngine &engine, const std::vector<BackupDataSource> &sources, CBakFileV2 &file)
{
    // The commands that prepare a restore, recorded rather than sent.
    engine.SetCollectMode(true);
    engine.SetControlM3(true);
    engine.SetUserSettingMode(true);
    progress_.step(5);
    if (const int added = addCollected(engine, file, kGroupPrepare); added != app::kResultOk)
        return added;
    engine.SetCollectMode(false);
    progress_.step(10);

    Bytes settings;
    const int pages = collectSettings(sources, settings);
    if (pages != app::kResultOk && pages != app::kResultUnsupported)
        return pages;
    if (pages == app::kResultOk && file.AddBlock(kGroupSettings, 1, settings) < 0)
        return kResultBackupFile;

    Bytes userData;
    if (const int read = readUserData(engine, userData); read != app::kResultOk)
        return read;

    // The user data file and the end of the restore, again recorded rather than sent.
    engine.SetCollectMode(true);
    engine.WriteDeviceFile(kUserDataFolder, kUserDataName, userData);
    progress_.step(35);
    if (const int added = addCollected(engine, file, kGroupUserData); added != app::kResultOk)
        return added;
    progress_.step(40);
    engine.SetUserSettingMode(false);
    progress_.step(45);
    if (const int added = addCollected(engine, file, kGroupEnd); added != app::kResultOk)
        return added;
    progress_.step(60);
    engine.SetCollectMode(false);
    // The terminating table entry is written by the file itself.
    progress_.step(80);
    return file.Finish() == kBakOk ? app::kResultOk : kResultBackupFile;
}

int CBackup::readUserData(IQVREngine &engine, Bytes &data)
{
    data.assign(kUserDataFirstBuffer, 0);
    engine.SetTimeout(kUserDataReadTimeoutMs);
    engine.SetUserSettingMode(true);
    std::uint32_t size = 0;
    int result = engine.ReadDeviceFile(kUserDataFolder, kUserDataName, data.data(),
                                       static_cast<std::uint32_t>(data.size()), &size);
    progress_.step(20);
    // A larger file: the engine reported its size (bounded by what it accepts); read it again.
    if (result == app::kResultBufferSmall && size > data.size() && size <= app::kMaxDeviceFileSize) {
        data.assign(size, 0);
        platform::sleepFor(std::chrono::milliseconds(kUserDataRereadPauseMs));
        result = engine.ReadDeviceFile(kUserDataFolder, kUserDataName, data.data(),
                                       static_cast<std::uint32_t>(data.size()), &size);
    }
    engine.SetUserSettingMode(false);
    engine.SetTimeout(-1);
    progress_.step(30);
    if (result != app::kResultOk)
        return result;
    if (size > data.size())
        return app::kResultBufferSmall;
    data.resize(size);
    return app::kResultOk;
}

} // namespace qvr::archive
