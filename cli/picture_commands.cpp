/*
 * Turns picture command arguments into a PictureCommandSpec, then into a PictureWrite that
 * prepares every picture and hands the page's batch steps to a batch save. isPictureCommand picks
 * out the arguments, parsePictureCommand checks them without reading any file, and
 * PictureWrite::prepare checks model support, counts and picture memory before it builds the
 * steps. The prepared pictures live in a work folder named after this process. The PictureWrite
 * destructor drops the steps, deletes each entry's files and removes the folder when it is empty,
 * so a failed prepare cleans up the same way a finished one does.
 */
#include "cli/picture_commands.h"

#include "cli/command_output.h"

#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"
#include "pages/borderart/frame_steps.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/key_code.h"
#include "pages/imaging/model_limits.h"
#include "pages/logostore/image_registration_steps.h"
#include "platform/utf.h"

#include <charconv>
#include <chrono>
#include <unistd.h>

namespace qvr::cli {

namespace {

using imaging::PrepareResult;

const char kImagesUsage[] =
    "usage: qvrctl --port TYPE,NAME images set KEY=FILE ...\n"
    "       qvrctl --port TYPE,NAME images add KEY=FILE ...\n"
    "       qvrctl --port TYPE,NAME images delete KEY ... | images clear\n"
    "  set replaces the display's registered pictures with these (erase, then register in order);\n"
    "  add registers them beside what the display holds. KEY is two letters (A-Z, a-z), FILE a PNG or\n"
    "  JPEG picture; a picture larger than the display is resized to it. The pictures of one command\n"
    "  must fit the display's picture memory, else nothing is sent. delete removes pictures by key,\n"
    "  clear all registered pictures.\n";

const char kSlideshowSetUsage[] =
    "usage: qvrctl --port TYPE,NAME slideshow set [--interval 1..51] [--autoplay on|off] FILE ...\n"
    "       qvrctl --port TYPE,NAME slideshow run|stop\n"
    "  set replaces the display's slideshow with these pictures in this order (at most 100, and the\n"
    "  model's maximum). With --interval (units of five seconds) or --autoplay the settings are\n"
    "  written too; the one left out takes its default (interval 3, autoplay on).\n";

const char kFrameUsage[] =
    "usage: qvrctl --port TYPE,NAME frame set FILE | frame clear\n"
    "  set replaces the display's background frame with the picture; clear removes it.\n";

// Accepts only a whole decimal number that fills the whole text and lies within the carousel
// interval bounds: "3" gives 3, but "3s" leaves end short and "" or "+3" make from_chars fail. out
// is written only on success, so a failed parse leaves the settings untouched.
bool parseInterval(const std::string &text, std::uint8_t &out)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < carousel::kMinInterval ||
        value > carousel::kMaxInterval)
        return false;
    out = static_cast<std::uint8_t>(value);
    return true;
}

// args[0] is "images" and args[1] is "set" or "add", and only set erases first. Each later
// argument is split at its first '=', so "AB=x=y.png" gives the key AB and the file "x=y.png".
// keys and files stay parallel, one entry per argument, in argument order.
std::optional<PictureCommandSpec> parseImages(const std::vector<std::string> &args, std::string &usage)
{
    PictureCommandSpec spec;
    spec.kind = PictureCommandSpec::Kind::Images;
    spec.name = "images " + args[1];
    spec.eraseFirst = args[1] == "set";
    if (args.size() < 3) {
        usage = spec.name + " takes at least one KEY=FILE";
        return std::nullopt;
    }
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &pair = args[i];
        const std::size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        // Rejects a missing '=' and an empty file part; an empty key, as in "=a.png", is left to
        // isValidKeyCode below.
        if (equals == std::string::npos || equals + 1 == pair.size()) {
            usage = "\"" + pair + "\" is not KEY=FILE";
            return std::nullopt;
        }
        if (!imaging::isValidKeyCode(key)) {
            usage = "\"" + key + "\" is not a key: a key is two letters, A-Z or a-z";
            return std::nullopt;
        }
        // A repeated key fails the whole command, even when both arguments name the same file.
        for (const std::string &seen : spec.keys)
            if (seen == key) {
                usage = "the key " + key + " is given twice";
                return std::nullopt;
            }
        spec.keys.push_back(key);
        spec.files.push_back(pair.substr(equals + 1));
    }
    return spec;
}

std::optional<PictureCommandSpec> parseSlideshow(const std::vector<std::string> &args, std::string &usage)
{
    PictureCommandSpec spec;
    spec.kind = PictureCommandSpec::Kind::Slideshow;
    spec.name = "slideshow set";
    carousel::SlideshowSettings settings;
    bool settingsGiven = false;
    std::size_t i = 2;
    // Options must come before the files: the loop stops at the first argument not starting with
    // "--", and every argument after it is taken as a file.
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        // An option whose value is missing, or an --autoplay value other than on or off, falls to
        // the last branch, so "--autoplay yes" is reported as not an option.
        if (args[i] == "--interval" && i + 1 < args.size()) {
            if (!parseInterval(args[++i], settings.interval)) {
                usage = "--interval takes a whole number from 1 to 51";
                return std::nullopt;
            }
        } else if (args[i] == "--autoplay" && i + 1 < args.size() && (args[i + 1] == "on" || args[i + 1] == "off")) {
            settings.autoplay = args[++i] == "on";
        } else {
            usage = "\"" + args[i] + "\" is not an option of slideshow set (--interval N, --autoplay on|off)";
            return std::nullopt;
        }
        settingsGiven = true;
    }
    // settings stays empty unless an option was given, so "slideshow set a.png" writes no
    // settings, while "--interval 5" alone writes interval 5 with the struct's default autoplay.
    if (settingsGiven)
        spec.settings = settings;
    spec.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (spec.files.empty()) {
        usage = "slideshow set takes at least one FILE";
        return std::nullopt;
    }
    // This is only the fixed ceiling; prepare checks the model's own limit later.
    if (spec.files.size() > static_cast<std::size_t>(carousel::kMaxSlideshowPictures)) {
        usage = "a slideshow holds at most 100 pictures";
        return std::nullopt;
    }
    return spec;
}

/* The operator's words for a picture that could not be prepared. */
std::string prepareFailure(PrepareResult result, const std::string &file)
{
    // Known results get a message naming the file, and any other result falls back to its name
    // after the file. prepare passes an empty file for WorkFolderUnusable, whose message names no
    // file.
    switch (result) {
    case PrepareResult::NotAPicture: return file + " is not a PNG or JPEG picture (or its picture data is damaged)";
    case PrepareResult::Unreadable: return file + " cannot be read (missing, not a file, or no permission)";
    case PrepareResult::SourceTooLarge: return file + " is too large to become a display picture";
    case PrepareResult::WorkFolderUnusable:
        return "the work folder for pictures cannot be used (it must be a folder of this user's own)";
    case PrepareResult::NoLayout: return file + " must be resized, but the model information gives no layout size";
    default: return file + ": " + imaging::resultName(result);
    }
}

/* Model support key, count limit key of each kind. */
const char *supportKey(PictureCommandSpec::Kind kind)
{
    // prepare treats a model whose information has no value under this key as not keeping this
    // kind at all.
    switch (kind) {
    case PictureCommandSpec::Kind::Images: return "ImageRegistration/support";
    case PictureCommandSpec::Kind::Slideshow: return "Slideshow/support";
    case PictureCommandSpec::Kind::Frame: return "BackgroundFrame/support";
    }
    return "";
}

// A negative limit means no count check: prepare skips its count test, and checkPictureLimits is
// given -1.
std::int32_t countLimit(PictureCommandSpec::Kind kind, shell::IModelInfo &model)
{
    switch (kind) {
    case PictureCommandSpec::Kind::Images: return -1; // the key codes bound them
    case PictureCommandSpec::Kind::Slideshow:
        return carousel::slideshowPictureLimit(model);
    case PictureCommandSpec::Kind::Frame: return borderart::frameCountLimit(model);
    }
    return -1;
}

std::string kindWords(PictureCommandSpec::Kind kind)
{
    switch (kind) {
    case PictureCommandSpec::Kind::Images: return "registered pictures";
    case PictureCommandSpec::Kind::Slideshow: return "slideshow";
    case PictureCommandSpec::Kind::Frame: return "background frame";
    }
    return "";
}

} // namespace

// Every images form counts, delete and clear included; for slideshow and frame only a second word
// other than run or stop counts, so "slideshow run" and a bare "frame" are not picture commands.
bool isPictureCommand(const std::vector<std::string> &args)
{
    if (args.empty())
        return false;
    if (args[0] == "images")
        return true;
    if (args[0] == "slideshow" || args[0] == "frame")
        return args.size() >= 2 && args[1] != "run" && args[1] != "stop";
    return false;
}

// Only images set|add, slideshow set and frame set parse; anything else, such as "images delete",
// returns nothing, with a usage text quoting the first two words.
std::optional<PictureCommandSpec> parsePictureCommand(const std::vector<std::string> &args, std::string &usage)
{
    if (args.size() >= 2 && args[0] == "images" && (args[1] == "set" || args[1] == "add"))
        return parseImages(args, usage);
    if (args.size() >= 2 && args[0] == "slideshow" && args[1] == "set")
        return parseSlideshow(args, usage);
    if (args.size() >= 2 && args[0] == "frame" && args[1] == "set") {
        if (args.size() != 3) {
            usage = "frame set takes one FILE";
            return std::nullopt;
        }
        PictureCommandSpec spec;
        spec.kind = PictureCommandSpec::Kind::Frame;
        spec.name = "frame set";
        spec.files = {args[2]};
        return spec;
    }
    // With {"frame", "clear"} the text reads "frame clear" is not a picture command; with no
    // arguments it quotes an empty name.
    usage = "\"" + (args.empty() ? std::string() : args[0] + (args.size() > 1 ? " " + args[1] : "")) +
            "\" is not a picture command";
    return std::nullopt;
}

// Checks run cheapest first: model support, then the file count, then each picture's preparation,
// then total memory, so no file is read when the model cannot keep the kind. result stays
// kResultInvalid on every null return except an unsupported kind, and it becomes kResultOk only
// once the steps are built.
std::unique_ptr<PictureWrite> PictureWrite::prepare(const PictureCommandSpec &spec, app::IQVREngine &engine,
                                                    shell::IModelInfo &model, std::string &message, int &result)
{
    result = app::kResultInvalid;
    char supported[256] = {};
    if (!model.GetValueText(supportKey(spec.kind), supported, sizeof supported, nullptr, 0)) {
        message = "this display model keeps no " + kindWords(spec.kind);
        result = app::kResultUnsupported;
        return nullptr;
    }
    const std::int32_t maxPictures = countLimit(spec.kind, model);
    // For example, with a model slideshow limit of 20 and 25 files, the message is "this display
    // model keeps at most 20 pictures in its slideshow; 25 were given".
    if (maxPictures >= 0 && spec.files.size() > static_cast<std::size_t>(maxPictures)) {
        message = "this display model keeps at most " + std::to_string(maxPictures) + " picture" +
                  (maxPictures == 1 ? "" : "s") + " in its " + kindWords(spec.kind) + "; " +
                  std::to_string(spec.files.size()) + " were given";
        return nullptr;
    }

    // The constructor is private, so std::make_unique cannot reach it and plain new is used.
    std::unique_ptr<PictureWrite> write(new PictureWrite);
    // A folder of this process's own, so two runs never share picture files.
    const auto folder = imaging::defaultWorkFolder("qvrctl-" + std::to_string(::getpid()));
    if (write->folder_.open(folder) != PrepareResult::Ok) {
        message = prepareFailure(PrepareResult::WorkFolderUnusable, "");
        return nullptr;
    }
    // Preparation stops at the first picture that fails; the pictures already prepared are in
    // entries_, so write's destructor removes their files.
    for (std::size_t i = 0; i < spec.files.size(); ++i) {
        imaging::ImageEntry entry;
        const PrepareResult prepared = imaging::preparePicture(write->folder_, model, platform::utf8ToUtf16(spec.files[i]),
                                                               std::chrono::system_clock::now(), entry);
        if (prepared != PrepareResult::Ok) {
            message = prepareFailure(prepared, spec.files[i]);
            return nullptr; // the destructor deletes what was prepared
        }
        // Only images carry keys; keys runs parallel to files, so entry i gets key i, and the
        // other kinds keep an empty key.
        if (i < spec.keys.size())
            entry.keyCode = spec.keys[i];
        write->entries_.push_back(std::move(entry));
    }
    // The memory check sums the prepared entries' file sizes, so a picture resized to fit the
    // display counts at its prepared size.
    const std::int64_t limit = imaging::readMemoryLimit(model);
    if (imaging::checkPictureLimits(write->entries_, 0, limit, maxPictures) != PrepareResult::Ok) {
        message = "the pictures need " + std::to_string(imaging::totalFileSize(write->entries_)) +
                  " bytes; the display's picture memory holds " + std::to_string(limit) + " bytes";
        return nullptr;
    }

    // Each page's steps are built over this object's folder and entries; only the slideshow steps
    // take the settings, and only the image registration steps take the erase flag.
    switch (spec.kind) {
    case PictureCommandSpec::Kind::Images:
        write->steps_ = std::make_unique<logostore::ImageRegistrationSteps>(engine, write->folder_, write->entries_,
                                                                             spec.eraseFirst);
        break;
    case PictureCommandSpec::Kind::Slideshow:
        write->steps_ = std::make_unique<carousel::SlideshowSteps>(engine, write->folder_, write->entries_, spec.settings);
        break;
    case PictureCommandSpec::Kind::Frame:
        write->steps_ = std::make_unique<borderart::FrameSteps>(engine, write->folder_, write->entries_);
        break;
    }
    result = app::kResultOk;
    return write;
}

PictureWrite::~PictureWrite()
{
    // The steps built over folder_ and entries_ are released before any picture file is deleted.
    // After that, each entry's files are removed, and the folder goes only if nothing is left in
    // it.
    steps_.reset();
    for (const imaging::ImageEntry &entry : entries_)
        imaging::deletePictureFiles(folder_, entry);
    folder_.removeIfEmpty();
}

int PictureWrite::AnswerBatchStep(int step, int fallback)
{
    // steps_ is set whenever prepare returned this object, so every batch step goes straight to
    // the page's steps.
    return steps_->AnswerBatchStep(step, fallback);
}

std::string PictureWrite::summaryText() const
{
    std::string text;
    // An example line is "AB  logo.png  320 x 240  15000 bytes"; an entry without a key starts
    // with its file.
    for (const imaging::ImageEntry &entry : entries_) {
        if (!text.empty())
            text += '\n';
        if (!entry.keyCode.empty())
            text += entry.keyCode + "  ";
        text += platform::utf16ToUtf8(entry.sourcePath) + "  " + std::to_string(entry.width) + " x " +
                std::to_string(entry.height) + "  " + std::to_string(entry.fileSize) + " bytes";
    }
    return text;
}

picojson::value PictureWrite::summaryJson() const
{
    picojson::array json;
    // Holds the same fields as summaryText; for a picture without a key, the "key" member is left
    // out rather than set empty.
    for (const imaging::ImageEntry &entry : entries_) {
        picojson::object picture;
        if (!entry.keyCode.empty())
            picture["key"] = picojson::value(entry.keyCode);
        picture["file"] = picojson::value(platform::utf16ToUtf8(entry.sourcePath));
        picture["width"] = jsonNumber(entry.width);
        picture["height"] = jsonNumber(entry.height);
        picture["bytes"] = jsonNumber(entry.fileSize);
        json.push_back(picojson::value(picture));
    }
    return picojson::value(json);
}

const char *imagesUsage() { return kImagesUsage; }
const char *slideshowSetUsage() { return kSlideshowSetUsage; }
const char *frameUsage() { return kFrameUsage; }

} // namespace qvr::cli
