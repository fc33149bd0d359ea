/*
 * Answers the engine's batch steps for a picture page. The prepare step erases when asked to, and
 * the write-data step reads each registered file and hands it to the page's registerPicture in
 * list order, stopping at the first result that is not kResultOk. Both steps report nothing to do
 * for an empty list, so an empty page neither erases nor writes.
 */
#include "pages/imaging/picture_batch_steps.h"

#include "app/engine/result_codes.h"
#include "pages/imaging/image_prepare.h"

namespace qvr::imaging {

PictureBatchSteps::PictureBatchSteps(app::IQVREngine &engine, const WorkFolder &folder,
                                     const std::vector<ImageEntry> &entries, bool eraseFirst)
    : engine_(engine), folder_(folder), entries_(entries), eraseFirst_(eraseFirst)
{
}

int PictureBatchSteps::AnswerBatchStep(int step, int)
{
    switch (step) {
    case app::kStepPrepare:
        if (entries_.empty())
            return app::kStepNothingToDo;
        return eraseFirst_ ? erase() : app::kResultOk;
    case app::kStepWriteData:
        return entries_.empty() ? app::kStepNothingToDo : writeAll();
    case app::kStepWriteSettings:
        return settingsStep();
    default:
        return app::kResultUnsupported;
    }
}

int PictureBatchSteps::settingsStep()
{
    return app::kResultUnsupported;
}

int PictureBatchSteps::writeAll()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The registered file is sent exactly as it was accepted; a file changed since is refused.
        app::ByteVector bytes;
        const ImageEntry &entry = entries_[i];
        // A recorded size of zero or less, a failed read, or a length other than the recorded one
        // ends the batch with kResultInvalid before that entry is registered.
        if (entry.fileSize <= 0 ||
            readRegisteredFile(folder_, entry, static_cast<std::uintmax_t>(entry.fileSize), bytes) != PrepareResult::Ok ||
            bytes.size() != static_cast<std::size_t>(entry.fileSize))
            return app::kResultInvalid;
        const int result = registerPicture(i, entry, bytes);
        if (result != app::kResultOk)
            return result;
    }
    return app::kResultOk;
}

} // namespace qvr::imaging
