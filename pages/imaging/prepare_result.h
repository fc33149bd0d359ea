// Outcome of every step of the picture preparation; each failure names one cause an operator can
// act on.
#pragma once

namespace qvr::imaging {

enum class PrepareResult {
    Ok = 0,
    NotAPicture,        // neither a PNG nor a JPEG file, or its picture data is damaged
    Unreadable,         // the file cannot be opened or read (missing, no permission, not a file)
    SourceTooLarge,     // more bytes or pixels than a display picture can come from
    WorkFolderUnusable, // the private work folder cannot be made, is not private, or a write failed
    NameTaken,          // a file (or a link) already holds the name a new file would get
    NoLayout,           // the picture must be resized but the model gives no usable layout
    OverMemoryLimit,    // the pictures need more bytes than the display's picture memory
    TooManyPictures,    // more pictures than the display keeps of this kind
};

/* A short fixed English name of the result, for logs and machine-readable output. */
const char *resultName(PrepareResult result);

} // namespace qvr::imaging
