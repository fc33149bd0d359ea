// The preparation of one picture for the display: the work copy, its PNG normalisation, the edit
// copy and its measuring, the resize, and the registered file whose bytes are later sent as they
// are. The steps are what a picture page's edit dialog runs; preparePicture runs them all for a
// caller without a dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pages/imaging/image_entry.h"
#include "pages/imaging/prepare_result.h"
#include "pages/imaging/work_folder.h"

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::imaging {

/* The time stamp of a work copy name: year, month, day, hour, minute, second (two digits each,
 * the year four) and millisecond (three), in UTC with 9 added to the hour without carrying into
 * the day (hours 09 to 32). */
std::u16string workStamp(std::chrono::system_clock::time_point when);

/* The work copy's file name: the chosen file's base name, "_", the stamp and its extension. A base
 * name too long for the names derived from it later is shortened. Empty when the path does not
 * split. */
std::u16string workCopyName(std::u16string_view sourcePath, std::u16string_view stamp);

/* Step 1: copies the chosen file into the folder as a new file named by workCopyName; sets the
 * entry's sourcePath and workPath. NameTaken when a file of that name exists. */
PrepareResult makeWorkCopy(WorkFolder &folder, const std::u16string &sourcePath, std::u16string_view stamp,
                           ImageEntry &entry);

/* The edit copy of an entry: "edit_" and the work copy's name, in the work copy's folder. */
std::u16string editCopyPath(const ImageEntry &entry);

/* The choices recorded on an entry when it is accepted. */
struct AcceptChoice {
    bool edited = false;           // the edit copy (resized) is the picture, not the work copy
    std::int32_t layoutIndex = 0;
    bool keepAspect = true;
};

/* What the work copy is kept for, which decides how it is compressed. A new picture's follows
 * the maximum resolution check; an existing entry's is ResizedAnyway when editLocked is set. */
enum class WorkCopyUse {
    MaySend,       // the picture may be accepted at its own size: compressed as small as possible
    ResizedAnyway, // the picture exceeds the maximum resolution: only rendered from, written fast
};

/* One entry's picture while it is prepared or edited. The work copy is read and decoded once, by
 * load; every later step works on the decoded picture kept here, so the image edit dialog renders
 * each size the operator types without reading or decoding a file again. The steps run in the
 * dialog's order: load, normalize, makeEditCopy, render any number of times, then accept or
 * discard. The decoded picture (at most kMaxPicturePixels at 4 bytes each) is held until the
 * editor goes; the folder and the entry must outlive it. */
class PictureEditor {
public:
    PictureEditor(WorkFolder &folder, ImageEntry &entry);
    ~PictureEditor();
    PictureEditor(const PictureEditor &) = delete;
    PictureEditor &operator=(const PictureEditor &) = delete;

    /* Reads and decodes the entry's work copy. */
    PrepareResult load();
    /* The decoded picture's size; empty before load. */
    PixelSize natural() const;

    /* Step 2: rewrites the work copy as an 8-bit RGBA PNG file on a canvas of white at alpha 0. A
     * PNG (told by its signature) is rewritten in place; any other picture is written beside it
     * under its base name with the extension ".PNG", the entry's workPath moves there and the old
     * file is removed. */
    PrepareResult normalize(WorkCopyUse use);

    /* Step 3: the edit copy, a new file with the normalised work copy's content. */
    PrepareResult makeEditCopy();

    /* The picture drawn at the target size onto a canvas of white at alpha 0, as the PNG bytes the
     * display is sent; the same picture and size always give the same bytes. Reads the decoded
     * picture only, so it may run on another thread beside any step but load (the dialog renders
     * there while the operator types on). */
    PrepareResult renderPng(PixelSize target, std::vector<std::uint8_t> &png) const;
    /* Writes rendered bytes over the edit copy. */
    PrepareResult writeEditCopy(const std::vector<std::uint8_t> &png);
    /* renderPng and writeEditCopy in turn; editBytes receives the edit copy's size, what the
     * memory check counts. */
    PrepareResult render(PixelSize target, std::int64_t &editBytes);

    /* Step 5: names the registered file on first acceptance ("regist_" and the name of the edit
     * copy when edited, else of the work copy), writes the accepted copy over it, records its byte
     * and pixel size and the choices, and removes the edit copy. On failure the entry and the edit
     * copy are left as they were. */
    PrepareResult accept(const AcceptChoice &choice);

    /* Removes the edit copy (the dialog was cancelled). */
    void discard();

private:
    struct Decoded;

    WorkFolder &folder_;
    ImageEntry &entry_;
    std::unique_ptr<Decoded> decoded_;
};

/* Removes the entry's edit copy (the dialog was cancelled). */
void discardEditCopy(WorkFolder &folder, const ImageEntry &entry);

/* Removes the entry's work copy and registered file, and its edit copy should one be left. */
void deletePictureFiles(WorkFolder &folder, const ImageEntry &entry);

/* The registered file's bytes, as the display is sent them; at most maxBytes. */
PrepareResult readRegisteredFile(const WorkFolder &folder, const ImageEntry &entry, std::uintmax_t maxBytes,
                                 std::vector<std::uint8_t> &bytes);

/* Every step for a caller without a dialog: the work copy (named from now, a millisecond later
 * while the name is taken), normalisation, measuring, the maximum resolution check and, for a
 * picture over it, the resize to the model's first layout keeping the aspect ratio; then the
 * registered file. A picture that fails leaves no file behind. */
PrepareResult preparePicture(WorkFolder &folder, shell::IModelInfo &model, const std::u16string &sourcePath,
                             std::chrono::system_clock::time_point now, ImageEntry &entry);

} // namespace qvr::imaging
