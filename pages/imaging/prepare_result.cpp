/*
 * Maps each PrepareResult to a constant string through one switch; the results are string
 * literals, so they stay valid for the whole program.
 */
#include "pages/imaging/prepare_result.h"

namespace qvr::imaging {

const char *resultName(PrepareResult result)
{
    switch (result) {
    case PrepareResult::Ok: return "ok";
    case PrepareResult::NotAPicture: return "not a PNG or JPEG picture";
    case PrepareResult::Unreadable: return "file cannot be read";
    case PrepareResult::SourceTooLarge: return "picture too large to prepare";
    case PrepareResult::WorkFolderUnusable: return "work folder unusable";
    case PrepareResult::NameTaken: return "file name already taken";
    case PrepareResult::NoLayout: return "model has no picture layout";
    case PrepareResult::OverMemoryLimit: return "pictures exceed the display memory";
    case PrepareResult::TooManyPictures: return "too many pictures";
    }
    // Reached only for a value that names no enumerator, such as an integer cast to PrepareResult.
    return "unknown";
}

} // namespace qvr::imaging
