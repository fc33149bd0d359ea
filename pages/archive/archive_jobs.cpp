/*
 * Runs backup and restore against the display device inside one common frame. runRouted pauses,
 * opens the device, routes to the display and runs the job's work, then always routes back and
 * closes. The backup work prepares the display, lets CBackup fill a new file and saves it, and
 * after the frame the file is loaded back. The restore work prepares the display, lets CRestore
 * send the loaded file and, over Bluetooth, waits for the display to restart. Progress goes
 * through report as fixed percentages, and each job sends 100 last.
 */
#include "pages/archive/archive_jobs.h"

#include "app/engine/result_codes.h"
#include "comm/public/port_record.h"
#include "pages/archive/backup.h"
#include "pages/archive/restore.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace qvr::archive {

using app::IQVREngine;
using app::IQVRManager;

namespace {

constexpr std::size_t kMaxModelName = 256;
constexpr auto kJobStartPause = std::chrono::milliseconds(10);

void report(const ProgressFn &progress, int percent)
{
    if (progress)
        progress(percent);
}

/* Stops the slideshow and shows the job's start text on a cleared, blue screen. */
void prepareDisplay(IQVREngine &engine, const char *startText)
{
    engine.InitializeDisplay();
    engine.SetSlideshowRunning(false);
    engine.ClearNvArea(64);
    engine.SetSlideshowFlagK5(false);
    engine.SetSlideshowValueK1(20);
    engine.SetTextColor({0xFF, 0xFF, 0xFF});
    engine.SetBackgroundColor(0, {0x00, 0x00, 0xFF});
    engine.DisplayText("", true);
    engine.DisplayText("", true);
    engine.DisplayText(startText, true);
}

/* Over Bluetooth the link drops while the display restarts: poll it every second until it stops
 * answering or the wait is over. */
void waitForBluetoothDisplay(IQVREngine &engine, const ProgressFn &progress)
{
    engine.SetTimeout(kBluetoothPollTimeoutMs);
    const platform::TimePoint start = platform::clock().now();
    for (;;) {
        platform::sleepFor(std::chrono::milliseconds(kBluetoothPollMs));
        const long long elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now() - start).count();
        if (elapsed >= kBluetoothWaitMs)
            break;
        const int answered = engine.ClearScreen();
        // The bar creeps up from 90 by one point every 6 s: after 30000 ms it shows 95, and it
        // reaches the cap of 99 at 54000 ms. 100 comes only from the job's end.
        report(progress, static_cast<int>(std::min<long long>(99, 90 + elapsed / 6000)));
        // Any result other than ok means the display has stopped answering, which ends the wait.
        if (answered != app::kResultOk)
            break;
    }
    // The timeout is set back with -1, as CBackup does after its own timed reads.
    engine.SetTimeout(-1);
}

/* The frame of both jobs: the start pause, open, route to the display, the job's own work, then
 * route back and close whatever happened. */
int runRouted(IQVRManager &manager, const std::function<int(IQVREngine &)> &work)
{
    platform::sleepFor(kJobStartPause);
    IQVREngine *engine = manager.GetDisplayEngine();
    // Without an engine, the device is neither opened nor closed.
    if (engine == nullptr)
        return app::kResultInvalid;
    int result = manager.OpenDevice();
    if (result == app::kResultOk) {
        manager.RouteToDisplay(true);
        result = work(*engine);
    }
    // These two calls run even when OpenDevice or the work failed, so every job that got an engine
    // routes back and closes.
    manager.RouteToDisplay(false);
    manager.CloseDevice();
    return result;
}

} // namespace

int runBackupJob(IQVRManager &manager, const std::filesystem::path &target, const std::string &modelName,
                 const std::vector<BackupDataSource> &sources, CBakFileV2 &loaded, const ProgressFn &progress)
{
    int result = runRouted(manager, [&](IQVREngine &engine) {
        report(progress, 5);
        prepareDisplay(engine, kBackupStartText);
        report(progress, 9);
        report(progress, 10);

        // The model name is cut to 256 characters before it goes into the file's header.
        CBakFileV2 file(modelName.substr(0, kMaxModelName));
        int backedUp = CBackup(progress).Run(engine, sources, file);
        if (backedUp == app::kResultOk) {
            report(progress, 80);
            if (file.Save(target) != kBakOk)
                backedUp = kResultBackupFile;
        }
        report(progress, 90);
        return backedUp;
    });
    // Loading the saved target back makes loaded hold exactly what was written. A load failure
    // turns success into kResultBackupFile.
    if (result == app::kResultOk && loaded.Load(target) != kBakOk)
        result = kResultBackupFile;
    report(progress, 100);
    return result;
}

int runRestoreJob(IQVRManager &manager, CBakFileV2 &loaded, std::int32_t portType, const ProgressFn &progress,
                  app::RestartWait restartWait)
{
    const int result = runRouted(manager, [&](IQVREngine &engine) {
        report(progress, 5);
        engine.InitializeDisplay();
        report(progress, 9);
        prepareDisplay(engine, kRestoreStartText);
        report(progress, 10);

        const int restored = CRestore(progress, restartWait).Run(engine, loaded);
        if (restored == app::kResultOk)
            report(progress, 80);
        report(progress, 90);
        // The Bluetooth wait runs whatever the restore returned, still inside the frame and before
        // the route back.
        if (portType == comm::kPortBluetooth)
            waitForBluetoothDisplay(engine, progress);
        return restored;
    });
    report(progress, 100);
    return result;
}

} // namespace qvr::archive
