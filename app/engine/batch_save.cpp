#include "app/engine/batch_save.h"

#include "app/client/icommunicator.h"
#include "app/engine/result_codes.h"
#include "app/backup_format/bak_file.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace qvr::app {

namespace {

constexpr int kSaveTimeoutMs = 150000;
constexpr int kDefaultTimeout = -1;
constexpr int kOpenAttempts = 2;
constexpr int kRetryPauseMs = 1000;
constexpr int kClosePauseMs = 1000;

} // namespace

CBatchSave::CBatchSave(IQVRManager &manager, ICommunicator &communicator,
                       std::vector<IBatchStepHandler *> handlers, BatchSaveOptions options)
    : manager_(manager), communicator_(communicator), handlers_(std::move(handlers)),
      options_(std::move(options))
{
}

void CBatchSave::report(int percent)
{
    if (options_.progress)
        options_.progress(percent);
}

int CBatchSave::RunPageStep(int step, int fallback)
{
    if (handlers_.empty())
        return kResultInvalid;
    int combined = kStepNothingToDo;
    for (IBatchStepHandler *handler : handlers_) {
        if (!handler)
            continue;
        const int answer = handler->AnswerBatchStep(step, fallback);
        if (answer == kResultUnsupported)
            continue;
        // Nothing to do never hides an earlier answer. The first failure stays too: a later success
        // must not turn a step into success after the prepare step has already erased the display.
        if (answer == kStepNothingToDo || combined <= 0)
            continue;
        combined = answer;
        if (answer <= 0)
            failed_ = handler;
    }
    return combined;
}

/* Device mode: opens the port (two attempts a second apart), checks the printer path and routes to
 * the display. 1 when the display is ready for the steps. */
int CBatchSave::connect()
{
    int r = kResultCommFailed;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        manager_.CloseDevice();
        r = manager_.OpenDevice();
        if (r != kResultOk) {
            if (attempt + 1 < kOpenAttempts)
                platform::sleepFor(std::chrono::milliseconds(kRetryPauseMs));
            continue;
        }
        opened_ = true;
        report(10);
        engine_->SetTimeout(kSaveTimeoutMs);
        if (!manager_.IsDirectConnection()) {
            behindPrinter_ = manager_.IsDisplayBehindPrinter();
            if (!behindPrinter_)
                return kBatchNoDisplayBehindPrinter;
            printer_ = manager_.GetPrinterEngine();
            engine_->SetWaitForReply(false);
            replyWaitCleared_ = true;
        }
        routed_ = true;
        r = manager_.RouteToDisplay(true);
        if (r == kResultOk)
            r = engine_->InitializeDisplay();
        return r;
    }
    return r;
}

int CBatchSave::RunBatchSave()
{
    engine_ = manager_.GetDisplayEngine();
    printer_ = nullptr;
    behindPrinter_ = false;
    prepared_ = false;
    opened_ = routed_ = replyWaitCleared_ = false;
    failed_ = nullptr;
    report(5);
    if (!engine_)
        return kResultInvalid;

    int r = kResultOk;
    bool written = false;
    if (options_.fileMode)
        engine_->SetCollectMode(true);
    else
        r = connect();

    const bool connected = r == kResultOk;
    if (connected) {
        report(20);
        report(30);
        r = RunPageStep(kStepPrepare, 1);
        if (r == kResultOk)
            r = RunPageStep(kStepWriteData, 1);
        if (r == kResultOk) {
            if (printer_) {
                // The printer is asked its name between the data and the settings, as a pause in
                // which it settles after the transfer.
                manager_.RouteToDisplay(false);
                std::string name;
                if (IPrinterInformation *info = printer_->GetPrinterInformation())
                    info->QueryPrinterName(name);
                manager_.RouteToDisplay(true);
            }
            engine_->InitializeDisplay();
            prepared_ = true;
        }
    }
    if (connected && r > 0) {
        report(40);
        r = RunPageStep(kStepWriteSettings, 1);
        report(50);
        if (r == kResultOk) {
            r = engine_->ExecuteControlM1();
            engine_->SetControlM3(true);
        }
        if (r > 0) {
            report(50);
            r = RunPageStep(kStepUnused, 1);
        }
        if (r > 0) {
            report(60);
            int g = RunPageStep(kStepSwitchCheck, kResultUnsupported);
            if (g == kResultOk) {
                g = engine_->SetUserSettingMode(true);
                if (g == kResultOk) {
                    report(80);
                    g = RunPageStep(kStepSwitchWrite, 1);
                    report(85);
                }
                engine_->SetUserSettingMode(false);
            }
            written = g != kStepNothingToDo;
            if (!written)
                g = kResultOk;
            report(70);
            r = g < 2 ? g : kResultOk;
        }
    }

    engine_->SetTimeout(kDefaultTimeout);
    report(80);
    if (r == kResultOk) {
        if (options_.fileMode) {
            r = writeSettingsFile();
        } else {
            if (!written) {
                engine_->InitializeDisplay();
                manager_.RouteToDisplay(false);
                r = kBatchSavedWithoutSwitches;
            } else {
                waitForRestart();
                // Through a printer the restart leaves the printer routed to the display. Both
                // programs hand its output back here: the windowed program stays open after a save,
                // and until its next page action or its exit every receipt would otherwise go to
                // the display instead of the paper.
                if (printer_)
                    manager_.RouteToDisplay(false);
            }
            engine_->SetWaitForReply(true);
            platform::sleepFor(std::chrono::milliseconds(kClosePauseMs));
            manager_.CloseDevice();
            if (options_.saved)
                options_.saved();
        }
    } else {
        releaseAfterFailure();
    }
    report(100);
    return r;
}

/* A failed device-mode save leaves nothing behind: the printer prints its own output again, its
 * replies are waited for again and the port is free for the next command. */
void CBatchSave::releaseAfterFailure()
{
    if (options_.fileMode || !opened_)
        return;
    if (routed_)
        manager_.RouteToDisplay(false);
    if (replyWaitCleared_)
        engine_->SetWaitForReply(true);
    manager_.CloseDevice();
}

/* A display behind a printer restarts after its switches were written; it is given 20 seconds,
 * 120 over Bluetooth once the prepare step ran. */
void CBatchSave::waitForRestart()
{
    if (!behindPrinter_)
        return;
    comm::PortRecord port = comm::freshPortRecord();
    const bool bluetooth = communicator_.GetSelectedPort(&port) == kResultOk &&
                           port.PortType == comm::kPortBluetooth;
    waitForDisplayRestart(*engine_, bluetooth && prepared_ ? kDisplayRestartTimeBluetooth : kDisplayRestartTime,
                          options_.restartWait, [this](std::chrono::milliseconds waited) {
                              report(std::min(99, 90 + static_cast<int>(waited.count() / 2000)));
                          });
}

/* File mode: the collected command stream as the payload of a version 1 settings file. */
int CBatchSave::writeSettingsFile()
{
    std::uint32_t size = 0;
    ByteVector payload;
    if (engine_->GetCollectedCommands(nullptr, 0, &size)) {
        payload.resize(size);
        if (!engine_->GetCollectedCommands(payload.data(), size, &size))
            return kBatchFileNotWritten;
    }
    archive::CBakFileV1 file(options_.modelName);
    file.AddBlock(archive::CBakFileV1::kPayloadGroup, 0, payload);
    file.Finish();
    return file.Save(options_.settingsFile) == archive::kBakOk ? kResultOk : kBatchFileNotWritten;
}

} // namespace qvr::app
