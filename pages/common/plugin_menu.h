// The page contract: what the main program sees of a page library. A library exports "Initalize"
// (C linkage, no arguments), which hands out the library's one IPluginMenu; the library owns it.
#pragma once

#include <cstdint>

class QWidget;

namespace qvr::shell {
class IHostWindow;
}

namespace qvr::pages {

/* Results of the page operations. */
enum PageResult : int {
    kPageOk = 0,
    kPageAnswered = 1,
    kPageRefused = -5,
    kPageNoTitle = -7,
    kPageNotAnswered = -1102,
    kPageJobNotStarted = -5000,
    kPageNoExitCode = -24,
};

/* Requests of ChangePageState. */
enum PageState : int { kPageLeave = 1, kPageShow = 2, kPageFocus = 3 };

/* QueryInfo codes in use across the program. */
enum QueryCode : unsigned {
    kQueryTitle = 1,            // out: char16_t** to a 256-unit buffer
    kQuerySupported = 6,
    kQueryTakesPartInSave = 16,
    kQueryHasDataToSave = 17,
    kQueryStepPrepare = 18,
    kQueryStepWrite = 19,
    kQueryStepWriteSettings = 20,
    kQueryStepHasUserSettings = 21,
    kQueryStepBetween = 22,
    kQueryStepWriteUserSettings = 23,
    kQuerySaveNotice = 24,
    kQueryBackupSize = 32,      // out: std::uint32_t*
    kQueryBackupData = 33,      // out: BackupDataBuffer*
    kQueryAfterSave = 49,
    kQueryBeforeSave = 50,
    kQueryImageMemory = 51,     // out: std::int32_t*
};

/* What the backup data query (33) points to: where the page copies its backup data, and how much
 * room there is. */
struct BackupDataBuffer {
    std::uint8_t *buffer = nullptr;
    std::uint32_t capacity = 0;
};

/* Length of a title buffer in UTF-16 units, terminator included. */
inline constexpr int kTitleBufferUnits = 256;

class IPluginMenu {
public:
    virtual ~IPluginMenu() = default;
    virtual int CreatePage(shell::IHostWindow *mainFrame, QWidget *pane) = 0;
    virtual int DestroyPage() = 0;
    virtual QWidget *GetPageWnd() = 0;
    virtual int GetMenuTitle(char16_t *buffer) = 0;
    virtual int QueryActivate() = 0;
    virtual int ChangePageState(int request) = 0;
    virtual int DeviceConnected() = 0;
    virtual int QueryInfo(unsigned what, void *out) = 0;
};

/* The export every page library has. */
using InitalizeFunction = IPluginMenu *(*)();
inline constexpr char kInitalizeExport[] = "Initalize";

} // namespace qvr::pages
