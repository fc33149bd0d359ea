/*
 * Maps message kinds to message box style words. The two information kinds share a style, as do
 * the two warning kinds, and any other value passes through unchanged as a style word.
 */
#include "app/shell/app_services.h"

namespace qvr::shell {

unsigned messageStyleOf(unsigned kind)
{
    switch (kind) {
    case kMsgInformation:
    case kMsgInformation2:
        return kStyleIconInformation | kStyleOk;
    case kMsgWarning:
    case kMsgWarning2:
        return kStyleIconWarning | kStyleOk;
    case kMsgQuestionYesNoCancel:
        return kStyleIconQuestion | kStyleYesNoCancel;
    case kMsgQuestionYesNo:
        return kStyleIconQuestion | kStyleYesNo;
    case kMsgInformationOkCancel:
        return kStyleIconInformation | kStyleOkCancel;
    default:
        return kind;
    }
}

} // namespace qvr::shell
