#include "pages/imaging/image_prepare.h"

#include <algorithm>
#include <cstdio>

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
constexpr std::size_t kMaxFileNameBytes = 255;
// Work copy names differ by their millisecond; this many later milliseconds are tried.
constexpr int kStampAttempts = 1000;

std::size_t utf8Length(std::u16string_view text)
{
    return pages::toUtf8(text).size();
}

/* The name of an entry's file inside the folder; empty when the path lies elsewhere. */
std::string nameIn(const WorkFolder &folder, const std::u16string &path)
{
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
    if (!pages::splitPath(path, parts))
        return {};
    return parts.baseName + parts.extension;
}

PrepareResult readAndDecode(const WorkFolder &folder, const std::string &name, std::vector<std::uint8_t> &bytes,
                            QImage &picture)
{
    const PrepareResult read = folder.read(name, kMaxPictureFileBytes, bytes);
    return read == PrepareResult::Ok ? decodePicture(bytes, picture) : read;
}

} // namespace

std::u16string workStamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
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
    while (utf8Length(base) > kMaxFileNameBytes - fixed) {
        base.pop_back();
        if (!base.empty() && base.back() >= 0xD800 && base.back() <= 0xDBFF)
            base.pop_back(); // never keep half of a surrogate pair
    }
    return base + u"_" + std::u16string(stamp) + parts.extension;
}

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

PrepareResult normalizeToPng(WorkFolder &folder, ImageEntry &entry)
{
    const std::string name = nameIn(folder, entry.workPath);
    if (name.empty())
        return PrepareResult::WorkFolderUnusable;
    std::vector<std::uint8_t> bytes;
    QImage picture;
    PrepareResult result = readAndDecode(folder, name, bytes, picture);
    if (result != PrepareResult::Ok)
        return result;
    std::vector<std::uint8_t> png;
    result = encodeOnCanvas(picture, {}, png);
    if (result != PrepareResult::Ok)
        return result;
    if (pages::hasPngSignature(bytes))
        return folder.replace(name, png);

    pages::PathParts parts;
    pages::splitPath(pages::toUtf16(name), parts);
    const std::u16string pngName = parts.baseName + std::u16string(kPngExtension);
    if (pages::toUtf8(pngName) == name) // another format under the PNG name: rewritten in place
        return folder.replace(name, png);
    result = folder.create(pages::toUtf8(pngName), png);
    if (result != PrepareResult::Ok)
        return result;
    folder.remove(name);
    entry.workPath = pathIn(folder, pngName);
    return PrepareResult::Ok;
}

std::u16string editCopyPath(const ImageEntry &entry)
{
    pages::PathParts parts;
    if (entry.workPath.empty() || !pages::splitPath(entry.workPath, parts))
        return {};
    return parts.folder + std::u16string(kEditPrefix) + parts.baseName + parts.extension;
}

PrepareResult makeEditCopy(WorkFolder &folder, const ImageEntry &entry, PixelSize &natural)
{
    natural = {};
    const std::string workName = nameIn(folder, entry.workPath);
    const std::string editName = nameIn(folder, editCopyPath(entry));
    if (workName.empty() || editName.empty())
        return PrepareResult::WorkFolderUnusable;
    std::vector<std::uint8_t> bytes;
    PrepareResult result = folder.read(workName, kMaxPictureFileBytes, bytes);
    if (result != PrepareResult::Ok)
        return result;
    result = folder.create(editName, bytes);
    if (result != PrepareResult::Ok)
        return result;
    QImage picture;
    result = decodePicture(bytes, picture);
    if (result != PrepareResult::Ok) {
        folder.remove(editName);
        return result;
    }
    natural = {picture.width(), picture.height()};
    return PrepareResult::Ok;
}

PrepareResult renderEditCopy(WorkFolder &folder, const ImageEntry &entry, PixelSize target, std::int64_t &editBytes)
{
    editBytes = 0;
    const std::string workName = nameIn(folder, entry.workPath);
    const std::string editName = nameIn(folder, editCopyPath(entry));
    if (workName.empty() || editName.empty())
        return PrepareResult::WorkFolderUnusable;
    if (target.width < 1 || target.height < 1)
        return PrepareResult::NoLayout;
    std::vector<std::uint8_t> bytes;
    QImage picture;
    PrepareResult result = readAndDecode(folder, workName, bytes, picture);
    if (result != PrepareResult::Ok)
        return result;
    std::vector<std::uint8_t> png;
    result = encodeOnCanvas(picture, target, png);
    if (result != PrepareResult::Ok)
        return result;
    result = folder.replace(editName, png);
    if (result == PrepareResult::Ok)
        editBytes = static_cast<std::int64_t>(png.size());
    return result;
}

PrepareResult acceptPicture(WorkFolder &folder, ImageEntry &entry, const AcceptChoice &choice)
{
    const std::u16string editPath = editCopyPath(entry);
    const std::u16string &acceptedPath = choice.edited ? editPath : entry.workPath;
    const std::string acceptedName = nameIn(folder, acceptedPath);
    const bool firstAcceptance = entry.registeredPath.empty();
    const std::u16string registeredPath =
        firstAcceptance ? pathIn(folder, std::u16string(kRegisteredPrefix) + fileNameOf(acceptedPath))
                        : entry.registeredPath;
    const std::string registeredName = nameIn(folder, registeredPath);
    if (acceptedName.empty() || registeredName.empty())
        return PrepareResult::WorkFolderUnusable;

    std::vector<std::uint8_t> bytes;
    QImage picture;
    PrepareResult result = readAndDecode(folder, acceptedName, bytes, picture);
    if (result != PrepareResult::Ok)
        return result;
    result = folder.replace(registeredName, bytes);
    if (result != PrepareResult::Ok)
        return result;

    entry.registeredPath = registeredPath;
    entry.fileSize = static_cast<std::int32_t>(bytes.size()); // at most kMaxPictureFileBytes
    entry.width = picture.width();
    entry.height = picture.height();
    folder.remove(nameIn(folder, editPath));
    entry.layoutIndex = choice.layoutIndex;
    entry.edited = choice.edited ? 1 : 0;
    entry.keepAspect = choice.keepAspect ? 1 : 0;
    return PrepareResult::Ok;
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
    if (name.empty())
        return PrepareResult::Unreadable;
    return folder.read(name, maxBytes, bytes);
}

PrepareResult preparePicture(WorkFolder &folder, shell::IModelInfo &model, const std::u16string &sourcePath,
                             std::chrono::system_clock::time_point now, ImageEntry &entry)
{
    entry = ImageEntry{};
    PrepareResult result = PrepareResult::NameTaken;
    for (int attempt = 0; attempt < kStampAttempts && result == PrepareResult::NameTaken; ++attempt) {
        ImageEntry candidate;
        result = makeWorkCopy(folder, sourcePath, workStamp(now + std::chrono::milliseconds(attempt)), candidate);
        if (result != PrepareResult::Ok)
            continue;
        result = normalizeToPng(folder, candidate);
        if (result == PrepareResult::Ok)
            entry = candidate;
        else
            folder.remove(nameIn(folder, candidate.workPath));
    }
    if (result != PrepareResult::Ok)
        return result;

    PixelSize natural;
    result = makeEditCopy(folder, entry, natural);
    if (result != PrepareResult::Ok) {
        folder.remove(nameIn(folder, entry.workPath));
        entry = ImageEntry{};
        return result;
    }
    const bool forced = exceedsMaxResolution(natural, readMaxResolution(model));
    if (forced) {
        const PixelSize layout = readLayout(model, 0);
        std::int64_t editBytes = 0;
        result = layout.width < 1 || layout.height < 1
                     ? PrepareResult::NoLayout
                     : renderEditCopy(folder, entry, fitToLayout(natural, layout), editBytes);
    }
    if (result == PrepareResult::Ok)
        result = acceptPicture(folder, entry, AcceptChoice{forced, 0, true});
    if (result != PrepareResult::Ok) {
        deletePictureFiles(folder, entry);
        entry = ImageEntry{};
        return result;
    }
    entry.editLocked = forced ? 1 : 0;
    return PrepareResult::Ok;
}

} // namespace qvr::imaging
