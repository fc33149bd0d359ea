// qvrctl's picture commands: "images set|add KEY=FILE ...", "slideshow set [--interval N]
// [--autoplay on|off] FILE ..." and "frame set FILE". Every picture goes through the preparation
// the picture pages use; the pictures of one command must fit the model's picture memory and
// counts, else nothing is sent. The prepared command is a batch save participant.
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "pages/carousel/slideshow_steps.h"
#include "pages/imaging/image_entry.h"
#include "pages/imaging/work_folder.h"

#include <picojson.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::cli {

/* What a picture command asks for, before any file is read. */
struct PictureCommandSpec {
    enum class Kind { Images, Slideshow, Frame };
    Kind kind = Kind::Images;
    std::string name;                 // "images set", "slideshow set", ...
    bool eraseFirst = true;           // images add keeps what the display holds
    std::vector<std::string> keys;    // images: one key code per file
    std::vector<std::string> files;
    std::optional<carousel::SlideshowSettings> settings;
};

/* True for the arguments of a picture command (args[0] its name: images, slideshow, frame). */
bool isPictureCommand(const std::vector<std::string> &args);

/* Parses a picture command; nothing, with the reason in usage, when the arguments do not form one. */
std::optional<PictureCommandSpec> parsePictureCommand(const std::vector<std::string> &args, std::string &usage);

/* A prepared picture command: its work folder, the prepared pictures and the page's batch steps.
 * The picture files are deleted when it goes. */
class PictureWrite final : public app::IBatchStepHandler {
public:
    /* Prepares every picture for the model and checks the model's support, memory and counts.
     * Null on failure, with the operator's message and the result code. */
    static std::unique_ptr<PictureWrite> prepare(const PictureCommandSpec &spec, app::IQVREngine &engine,
                                                 shell::IModelInfo &model, std::string &message, int &result);
    ~PictureWrite() override;

    int AnswerBatchStep(int step, int fallback) override;

    const std::vector<imaging::ImageEntry> &entries() const { return entries_; }
    /* One line per picture: key (when any), file, pixel size and bytes; and as a JSON array. */
    std::string summaryText() const;
    picojson::value summaryJson() const;

private:
    PictureWrite() = default;

    imaging::WorkFolder folder_;
    std::vector<imaging::ImageEntry> entries_;
    std::unique_ptr<app::IBatchStepHandler> steps_;
};

/* Usage texts, for --help and usage errors. */
const char *imagesUsage();
const char *slideshowSetUsage();
const char *frameUsage();

} // namespace qvr::cli
