/*
 * Builds an entry's picture files in its work folder: a time-stamped work copy of the chosen file
 * rewritten as PNG, an "edit_" copy holding the resized picture, and a "regist_" file that accept
 * fills from one of those two. PictureEditor decodes the work copy in load; normalize,
 * makeEditCopy and the render steps return NotAPicture until a load succeeds. accept reads the
 * chosen copy back and takes its size from the PNG header before it changes the entry.
 * preparePicture runs the whole chain without a dialog and deletes the files it made when a step
 * fails.
 */
#include "pages/imaging/image_prepare.h"

#include <algorithm>
#include <cstdio>
#include <future>

#include <QImage>

#include "pages/common/file_util.h"
#include "pages/imaging/model_limits.h"
#include "pages/imaging/picture_codec.h"
#include "pages/imaging/picture_size.h"

namespace qvr::imaging {

namespace {

constexpr std::u16string_view kEditPrefix = u"edit_";
constexpr std::u16string_view kRegisteredPrefix = u"regist_";
constexpr std::u16string_view kPngExtension = u".PNG";
// Limit in UTF-8 bytes for one file name; workCopyName keeps every name derived from a work copy
// within it.
constexpr std::size_t kMaxFileNameBytes = 255;
// Work copy names differ by their millisecond; this many later milliseconds are tried.
constexpr int kStampAttempts = 1000;

// The name limit counts bytes, so lengths are measured on the UTF-8 form rather than in UTF-16
// units.
std::size_t utf8Length(std::u16string_view text)
{
    return pages::toUtf8(text).size();
}

/* The name of an entry's file inside the folder; empty when the path lies elsewhere. */
std::string nameIn(const WorkFolder &folder, const std::u16string &path)
{
    // An empty path gives an empty name too; callers treat an empty name as an unusable folder or
    // as nothing to remove.
    return path.empty() ? std::string() : folder.nameOf(pages::toPath(path));
}

std::u16string pathIn(const WorkFolder &folder, std::u16string_view name)
{
    return pages::fromPath(folder.pathOf(pages::toUtf8(name)));
}

/* The file name part of a path (base name and extension). */
std::u16string fileNameOf(const std::u16string &path)
{
    pages::PathParts parts;
    // A path that cannot be split gives an empty name, which nameIn then turns into an empty
    // registered name.
    if (!pages::splitPath(path, parts))
        return {};
    return parts.baseName + parts.extension;
}

/* The pixel size a PNG file's header gives; false when the bytes do not start as a PNG file. */
bool pngSize(const std::vector<std::uint8_t> &bytes, PixelSize &size)
{
    // A PNG file starts with an 8-byte signature, then the first chunk's 4-byte length and its
    // type "IHDR" at bytes 12..15. Width and height follow at 16..19 and 20..23, so 24 bytes are
    // the least that hold them.
    constexpr std::uint8_t kHeaderType[] = {'I', 'H', 'D', 'R'};
    if (bytes.size() < 24 || !pages::hasPngSignature(bytes) ||
        !std::equal(bytes.begin() + 12, bytes.begin() + 16, kHeaderType))
        return false;
    auto big = [&](std::size_t at) {
        // Big-endian assembly: bytes 00 00 01 00 give 256. A value of 2^31 or more turns negative
        // and fails the check below.
        return static_cast<std::int32_t>(std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                                         std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]);
    };
    size = {big(16), big(20)};
    return size.width > 0 && size.height > 0;
}

} // namespace

// Builds a 17-digit stamp: a four-digit year, then two digits each for month, day, hour, minute
// and second, then three for the millisecond. Each field is zero-padded.
std::u16string workStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Flooring to milliseconds makes subseconds() a count from 0 to 999, which fills the
    // three-digit field.
    const auto instant = floor<milliseconds>(when);
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04hu%02hu%02hu%02hu%02hu%02hu%03hu",
                  static_cast<unsigned short>(static_cast<int>(date.year())),
                  static_cast<unsigned short>(static_cast<unsigned>(date.month())),
                  static_cast<unsigned short>(static_cast<unsigned>(date.day())),
                  static_cast<unsigned short>(time.hours().count() + 9),
                  static_cast<unsigned short>(time.minutes().count()),
                  static_cast<unsigned short>(time.seconds().count()),
                  static_cast<unsigned short>(time.subseconds().count()));
    return pages::toUtf16(text);
}

// The name is base + "_" + stamp + extension. An empty result means the path could not be split or
// the fixed parts alone reach the limit.
std::u16string workCopyName(std::u16string_view sourcePath, std::u16string_view stamp)
{
    pages::PathParts parts;
    if (!pages::splitPath(sourcePath, parts))
        return {};
    // The longest name made from this one is "regist_edit_" + base + "_" + stamp + extension, the
    // extension possibly turned into ".PNG"; it must still be a valid file name.
    const std::size_t fixed = utf8Length(kRegisteredPrefix) + utf8Length(kEditPrefix) + 1 + utf8Length(stamp) +
                              std::max(utf8Length(parts.extension), utf8Length(kPngExtension));
    if (fixed >= kMaxFileNameBytes)
        return {};
    std::u16string base = parts.baseName;
    // Trimming is by UTF-16 unit. If a popped low surrogate leaves its high half at the end, that
    // half goes as well.
    while (utf8Length(base) > kMaxFileNameBytes - fixed) {
        base.pop_back();
        if (!base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF)
            base.pop_back(); // never keep half of a surrogate pair
    }
    return base + u"_" + std::u16string(stamp) + parts.extension;
}

// Fills the entry's paths only when the copy succeeded. Any copyIn failure, NameTaken among them,
// is passed up unchanged so preparePicture can retry with a later stamp.
PrepareResult makeWorkCopy(WorkFolder &folder, const std::u16string &sourcePath, std::u16string_view stamp,
                           ImageEntry &entry)
{
    if (!folder.isOpen())
        return PrepareResult::WorkFolderUnusable;
    const std::u16string name = workCopyName(sourcePath, stamp);
    if (name.empty())
        return PrepareResult::Unreadable;
    const PrepareResult copied = folder.copyIn(pages::toPath(sourcePath), pages::toUtf8(name));
    if (copied != PrepareResult::Ok)
        return copied;
    entry.sourcePath = sourcePath;
    entry.workPath = pathIn(folder, name);
    return PrepareResult::Ok;
}

// The edit copy sits beside the work copy under the same name with "edit_" in front. Example:
// dir/x_S.PNG gives dir/edit_x_S.PNG. It is empty while there is no work copy.
std::u16string editCopyPath(const ImageEntry &entry)
{
    pages::PathParts parts;
    if (entry.workPath.empty() || !pages::splitPath(entry.workPath, parts))
        return {};
    return parts.folder + std::u16string(kEditPrefix) + parts.baseName + parts.extension;
}

struct PictureEditor::Decoded {
    QImage picture;
    bool fromPng = false; // the work copy was a PNG file when it was loaded
};

PictureEditor::PictureEditor(WorkFolder &folder, ImageEntry &entry) : folder_(folder), entry_(entry) {}

PictureEditor::~PictureEditor() = default;

PrepareResult PictureEditor::load()
{
    // Dropping the old picture first means a failed load leaves natural() at zero and the other
    // steps returning NotAPicture.
    decoded_.reset();
    const std::string name = nameIn(folder_, entry_.workPath);
    if (name.empty())
        return PrepareResult::WorkFolderUnusable;
    std::vector<std::uint8_t> bytes;
    PrepareResult result = folder_.read(name, kMaxPictureFileBytes, bytes);
    if (result != PrepareResult::Ok)
        return result;
    auto decoded = std::make_unique<Decoded>();
    // The format is taken from the bytes' signature, not the file extension; normalize uses it to
    // choose between rewriting in place and creating a new file.
    decoded->fromPng = pages::hasPngSignature(bytes);
    result = decodePicture(bytes, decoded->picture);
    if (result == PrepareResult::Ok)
        decoded_ = std::move(decoded);
    return result;
}

// Zero size means nothing has been loaded yet; preparePicture relies on this to decode only once.
PixelSize PictureEditor::natural() const
{
    return decoded_ ? PixelSize{decoded_->picture.width(), decoded_->picture.height()} : PixelSize{};
}

PrepareResult PictureEditor::normalize(WorkCopyUse use)
{
    const std::string name = nameIn(folder_, entry_.workPath);
    if (name.empty())
        return PrepareResult::WorkFolderUnusable;
    if (!decoded_)
        return PrepareResult::NotAPicture;
    // The work copy is written as it is encoded; a picture that cannot be encoded (memory ran out)
    // leaves no file.
    const QImage &picture = decoded_->picture;
    // Small compression is used when the work copy may itself be sent; otherwise the faster
    // setting is chosen.
    const PngCompression compression = use == WorkCopyUse::MaySend ? PngCompression::Small : PngCompression::Fast;
    bool encodeFailed = false;
    const FileContent content = [&](const ByteSink &sink) {
        bool sinkFailed = false;
        const bool encoded = encodePng(picture, compression, [&](const std::uint8_t *data, std::size_t length) {
            sinkFailed = !sink(data, length);
            return !sinkFailed;
        });
        // Only an encoder failure that the sink did not cause counts as encodeFailed. Write
        // failures reach the caller through the folder's result instead.
        encodeFailed = !encoded && !sinkFailed;
        return encoded;
    };

    pages::PathParts parts;
    pages::splitPath(pages::toUtf16(name), parts);
    const std::u16string pngName = parts.baseName + std::u16string(kPngExtension);
    // A PNG, or another format under the PNG name, is rewritten in place.
    PrepareResult result;
    // A non-PNG under another name is written as a new ".PNG" file, and only after that succeeds
    // is the old file removed. Example: x_S.jpg becomes x_S.PNG. Setting fromPng makes a later
    // call rewrite in place. A NameTaken from create sends preparePicture to its next stamp.
    if (decoded_->fromPng || pages::toUtf8(pngName) == name) {
        result = folder_.replace(name, content);
    } else {
        result = folder_.create(pages::toUtf8(pngName), content);
        if (result == PrepareResult::Ok) {
            folder_.remove(name);
            entry_.workPath = pathIn(folder_, pngName);
            decoded_->fromPng = true;
        }
    }
    // An encoder failure is reported as SourceTooLarge, whatever the folder returned.
    return encodeFailed ? PrepareResult::SourceTooLarge : result;
}

PrepareResult PictureEditor::makeEditCopy()
{
    const std::string workName = nameIn(folder_, entry_.workPath);
    const std::string editName = nameIn(folder_, editCopyPath(entry_));
    if (workName.empty() || editName.empty())
        return PrepareResult::WorkFolderUnusable;
    if (!decoded_)
        return PrepareResult::NotAPicture;
    // The edit copy starts as a byte-for-byte duplicate of the normalised work copy.
    return folder_.duplicate(workName, editName);
}

// Encodes only into png and writes no file; preparePicture runs this on a separate thread while
// the work copy is normalised.
PrepareResult PictureEditor::renderPng(PixelSize target, std::vector<std::uint8_t> &png) const
{
    png.clear();
    if (target.width < 1 || target.height < 1)
        return PrepareResult::NoLayout;
    if (!decoded_)
        return PrepareResult::NotAPicture;
    return encodeOnCanvas(decoded_->picture, target, PngCompression::Small, png);
}

PrepareResult PictureEditor::writeEditCopy(const std::vector<std::uint8_t> &png)
{
    const std::string editName = nameIn(folder_, editCopyPath(entry_));
    return editName.empty() ? PrepareResult::WorkFolderUnusable : folder_.replace(editName, png);
}

PrepareResult PictureEditor::render(PixelSize target, std::int64_t &editBytes)
{
    // editBytes stays 0 unless both the render and the write succeed.
    editBytes = 0;
    std::vector<std::uint8_t> png;
    PrepareResult result = renderPng(target, png);
    if (result == PrepareResult::Ok)
        result = writeEditCopy(png);
    if (result == PrepareResult::Ok)
        editBytes = static_cast<std::int64_t>(png.size());
    return result;
}

PrepareResult PictureEditor::accept(const AcceptChoice &choice)
{
    const std::u16string editPath = editCopyPath(entry_);
    // edited chooses the edit copy; otherwise the work copy is registered as it is.
    const std::u16string &acceptedPath = choice.edited ? editPath : entry_.workPath;
    const std::string acceptedName = nameIn(folder_, acceptedPath);
    const bool firstAcceptance = entry_.registeredPath.empty();
    // The first acceptance names the registered file "regist_" + the accepted file's name, e.g.
    // regist_edit_x_S.PNG. Later acceptances overwrite that same file, and workCopyName reserves
    // room for both prefixes.
    const std::u16string registeredPath =
        firstAcceptance ? pathIn(folder_, std::u16string(kRegisteredPrefix) + fileNameOf(acceptedPath))
                        : entry_.registeredPath;
    const std::string registeredName = nameIn(folder_, registeredPath);
    if (acceptedName.empty() || registeredName.empty())
        return PrepareResult::WorkFolderUnusable;

    std::vector<std::uint8_t> bytes;
    PrepareResult result = folder_.read(acceptedName, kMaxPictureFileBytes, bytes);
    if (result != PrepareResult::Ok)
        return result;
    // Both copies are PNG files this editor wrote: their header gives the pixel size.
    PixelSize size;
    if (!pngSize(bytes, size))
        return PrepareResult::NotAPicture;
    result = folder_.replace(registeredName, bytes);
    if (result != PrepareResult::Ok)
        return result;

    // Entry fields change only after the registered file was written, so a failure leaves the
    // entry as it was.
    entry_.registeredPath = registeredPath;
    entry_.fileSize = static_cast<std::int32_t>(bytes.size()); // at most kMaxPictureFileBytes
    entry_.width = size.width;
    entry_.height = size.height;
    // The edit copy is removed only once its bytes are registered; editLocked is left to the
    // caller.
    folder_.remove(nameIn(folder_, editPath));
    entry_.layoutIndex = choice.layoutIndex;
    entry_.edited = choice.edited ? 1 : 0;
    entry_.keepAspect = choice.keepAspect ? 1 : 0;
    return PrepareResult::Ok;
}

void PictureEditor::discard()
{
    discardEditCopy(folder_, entry_);
}

void discardEditCopy(WorkFolder &folder, const ImageEntry &entry)
{
    const std::string editName = nameIn(folder, editCopyPath(entry));
    if (!editName.empty())
        folder.remove(editName);
}

void deletePictureFiles(WorkFolder &folder, const ImageEntry &entry)
{
    discardEditCopy(folder, entry);
    for (const std::u16string *path : {&entry.workPath, &entry.registeredPath}) {
        const std::string name = nameIn(folder, *path);
        if (!name.empty())
            folder.remove(name);
    }
}

PrepareResult readRegisteredFile(const WorkFolder &folder, const ImageEntry &entry, std::uintmax_t maxBytes,
                                 std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    const std::string name = nameIn(folder, entry.registeredPath);
    // An entry never accepted has no registered path and reads as Unreadable.
    if (name.empty())
        return PrepareResult::Unreadable;
    return folder.read(name, maxBytes, bytes);
}

PrepareResult preparePicture(WorkFolder &folder, shell::IModelInfo &model, const std::u16string &sourcePath,
                             std::chrono::system_clock::time_point now, ImageEntry &entry)
{
    entry = ImageEntry{};
    const MaxResolution limit = readMaxResolution(model);
    // Layout 0 is the one fitted here and the one recorded by the accept below.
    const PixelSize layout = readLayout(model, 0);
    PictureEditor editor(folder, entry);
    bool forced = false;
    // The resized picture is rendered on a thread of its own while the work copy is written; the
    // future's end waits for it on every way out.
    std::vector<std::uint8_t> resized;
    std::future<PrepareResult> rendering;

    // Starting at NameTaken enters the loop; only a NameTaken result, from the copy or from
    // normalize's create, moves on to the next millisecond.
    PrepareResult result = PrepareResult::NameTaken;
    for (int attempt = 0; attempt < kStampAttempts && result == PrepareResult::NameTaken; ++attempt) {
        // Each attempt starts from an empty entry because makeWorkCopy fills paths only on
        // success.
        entry = ImageEntry{};
        result = makeWorkCopy(folder, sourcePath, workStamp(now + std::chrono::milliseconds(attempt)), entry);
        if (result != PrepareResult::Ok)
            continue;
        // The chosen file is decoded once, even when its work copy's name has to move on.
        if (editor.natural() == PixelSize{}) {
            result = editor.load();
            forced = result == PrepareResult::Ok && exceedsMaxResolution(editor.natural(), limit);
            // Without a layout of at least 1 by 1, no render starts and the forced path ends in
            // NoLayout below.
            if (forced && layout.width >= 1 && layout.height >= 1) {
                const PixelSize target = fitToLayout(editor.natural(), layout);
                // Deferred to the wait below should no thread be had.
                rendering = std::async(std::launch::async | std::launch::deferred,
                                       [&editor, &resized, target] { return editor.renderPng(target, resized); });
            }
        }
        if (result == PrepareResult::Ok)
            result = editor.normalize(forced ? WorkCopyUse::ResizedAnyway : WorkCopyUse::MaySend);
        // The failed attempt's work copy is removed before the next stamp is tried or the loop
        // ends.
        if (result != PrepareResult::Ok)
            folder.remove(nameIn(folder, entry.workPath));
    }
    if (result == PrepareResult::Ok)
        result = editor.makeEditCopy();
    if (result != PrepareResult::Ok) {
        folder.remove(nameIn(folder, entry.workPath));
        entry = ImageEntry{};
        return result;
    }
    if (forced) {
        // get() waits for the render that ran beside normalize; its PNG then replaces the edit
        // copy's duplicate.
        result = !rendering.valid() ? PrepareResult::NoLayout : rendering.get();
        if (result == PrepareResult::Ok)
            result = editor.writeEditCopy(resized);
    }
    if (result == PrepareResult::Ok)
        result = editor.accept(AcceptChoice{forced, 0, true});
    if (result != PrepareResult::Ok) {
        // Removes edit, work and any registered file, so a failed preparation leaves no file of
        // this entry.
        deletePictureFiles(folder, entry);
        entry = ImageEntry{};
        return result;
    }
    // editLocked is set only here, so an accept from the dialog keeps it as it was.
    entry.editLocked = forced ? 1 : 0;
    return PrepareResult::Ok;
}

} // namespace qvr::imaging
