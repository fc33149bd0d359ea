/*
 * Runs a probe function as an engine job and builds the warning text for a failed probe. Run packs
 * the probe, its services and a copy of the record into a stack job. The engine-job controller
 * calls back through a plain function pointer, and the updated record is copied back afterwards.
 * While the job runs, the controller's host messages arrive at OnHostMessage, which creates and
 * runs the wait window for the owner dialog. FailureText joins message-table entries into one
 * text.
 */
#include "app/ports/probe_runner.h"

#include "app/engine/result_codes.h"
#include "app/shell/app_services.h"
#include "lang/lang_res_mgr.h"
#include "lang/text_format.h"
#include "pages/common/engine_comm_ctrl.h"
#include "platform/utf.h"

namespace qvr::ports {

namespace {

constexpr std::int32_t kHintText = 50;
constexpr std::int32_t kCauseText = 63;

struct ProbeJob {
    CProbeRunner::Probe probe;
    const ProbeServices *services;
    comm::PortRecord record;
};

// Adapts to the void* callback that SetJob takes; param must point at a ProbeJob that lives until
// the job has ended.
int runProbeJob(void *param)
{
    auto *job = static_cast<ProbeJob *>(param);
    return job->probe(*job->services, job->record);
}

} // namespace

int CProbeRunner::Run(Probe probe, const ProbeServices &services, comm::PortRecord &record)
{
    // The probe works on the job's own copy of the record, and the caller's record is overwritten
    // with that copy after the job, whatever the result.
    ProbeJob job{probe, &services, record};
    pages::CEngineCommCtrl control;
    control.SetHostWindow(this);
    control.SetJob(&runProbeJob, &job);
    const int result = control.RunEngineJob(0);
    record = job.record;
    return result;
}

std::intptr_t CProbeRunner::OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    switch (message) {
    case shell::kHostCreateWaitWindow:
        // A zero wParam (or lParam below) means no parent was given, so the owner dialog is used
        // instead.
        return waitHost_.create(wParam ? reinterpret_cast<QWidget *>(wParam) : owner_, caption_);
    case shell::kHostRunWaitWindow:
        return waitHost_.run(reinterpret_cast<const shell::WaitJobDescriptor *>(wParam),
                             lParam ? reinterpret_cast<QWidget *>(lParam) : owner_);
    default:
        return 0;
    }
}

std::u16string FailureText(const lang::CLangResMgr &texts, int code, bool withHint, const std::string &openError)
{
    std::u16string text;
    texts.FindText(lang::TextTable::Messages, FailureMessageId(code), text);
    std::u16string part;
    if (withHint && texts.FindText(lang::TextTable::Messages, kHintText, part))
        text += u"\r\n" + part;
    // The open-failure reason is added only for the two codes meaning the port could not be
    // opened, and only when the communicator reported an error text.
    const bool notOpened = code == app::kResultCommFailed || code == app::kResultPortInUse;
    if (notOpened && !openError.empty()) {
        const std::int32_t reason = OpenErrorMessageId(openError);
        if (reason != 0 && texts.FindText(lang::TextTable::Messages, reason, part))
            text += u"\r\n\r\n" + part;
        if (texts.FindText(lang::TextTable::Messages, kCauseText, part))
            text += u"\r\n" + lang::formatText(part, {platform::utf8ToUtf16(openError)});
    }
    return text;
}

} // namespace qvr::ports
