// The batch save steps of a picture page: erase the display's pictures of the page's kind, then
// register every listed picture in list order. The registration, slideshow and background frame
// pages differ only in the engine operations they call, and the slideshow also writes settings.
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "pages/imaging/image_entry.h"
#include "pages/imaging/work_folder.h"

#include <vector>

namespace qvr::imaging {

class PictureBatchSteps : public app::IBatchStepHandler {
public:
    /* The entries and the folder holding their registered files stay the caller's and must
     * outlive the handler. With eraseFirst false the prepare step erases nothing (pictures are
     * added to what the display holds). */
    PictureBatchSteps(app::IQVREngine &engine, const WorkFolder &folder, const std::vector<ImageEntry> &entries,
                      bool eraseFirst = true);

    /* 18: erase (4 with an empty list); 19: register each entry (4 with an empty list; -5000 for a
     * registered file that cannot be read); other steps as settingsStep says. */
    int AnswerBatchStep(int step, int fallback) override;

protected:
    app::IQVREngine &engine() { return engine_; }

private:
    /* The page's erase operation. */
    virtual int erase() = 0;
    /* The page's registration of the entry at position index. */
    virtual int registerPicture(std::size_t index, const ImageEntry &entry, const app::ByteVector &bytes) = 0;
    /* Step 20, the page's settings: not taking part unless a page overrides it. */
    virtual int settingsStep();

    int writeAll();

    app::IQVREngine &engine_;
    const WorkFolder &folder_;
    const std::vector<ImageEntry> &entries_;
    bool eraseFirst_;
};

} // namespace qvr::imaging
