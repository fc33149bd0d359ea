// The contract between the program's screens, its page libraries and the application object: the
// service numbers, the request interface, the message box service and the numbers of the messages
// the main window answers. Window types appear only as pointers.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace qvr::shell {

/* Service numbers of GetAppObject; what each kind hands out is noted beside it. */
enum AppObjectKind : unsigned {
    kObjCommandLine = 0,   // ICommandLineInfo
    kObjMessageBox = 1,    // IMessageBox
    kObjNone = 2,          // nothing
    kObjAppInfo = 3,       // IAppInfo
    kObjModelInfo = 4,     // IModelInfoManager
    kObjModelInfoManager = 5, // IModelInfoManager (the same object as kind 4)
    kObjLocalize = 6,      // lang::ILocalizeManager
    kObjRequestApp = 7,    // IRequestApp
    kObjCommunicator = 8,  // app::ICommunicator
    kObjDisplayManager = 9, // app::IQVRManager
    kObjSettingIni = 10,   // ISettingIni
    kObjStopService = 11,  // nothing; tells the stopper program to finish
};

/* How screens and pages ask the application for a service. Every call returns 0; an unknown kind
 * leaves out unchanged. The caller never frees what it receives. */
class IRequestApp {
public:
    virtual ~IRequestApp() = default;
    virtual int QueryAppObject(unsigned kind, void **out) = 0;
    virtual int SetAppObject(unsigned kind, void *object) = 0;
    virtual int GetAppObject(unsigned kind, void **out) = 0;
};

/* The service of the given kind as its interface type; null when there is none (or no app). */
template <class T>
T *AppService(IRequestApp *app, unsigned kind)
{
    void *object = nullptr;
    if (app)
        app->GetAppObject(kind, &object);
    return static_cast<T *>(object);
}

/* Kinds of ShowMessage; any other value is taken as a message box style word. */
enum MessageKind : unsigned {
    kMsgInformation = 0x10000,       // information, OK
    kMsgWarning = 0x20000,           // warning, OK
    kMsgQuestionYesNoCancel = 0x30000,
    kMsgQuestionYesNo = 0x40000,
    kMsgInformationOkCancel = 0x60000,
    kMsgInformation2 = 0x70000,      // as kMsgInformation
    kMsgWarning2 = 0x80000,          // as kMsgWarning
};

/* Style word bits: buttons in bits 0-3, icon in bits 4-7. */
enum MessageStyle : unsigned {
    kStyleOk = 0x0,
    kStyleOkCancel = 0x1,
    kStyleAbortRetryIgnore = 0x2,
    kStyleYesNoCancel = 0x3,
    kStyleYesNo = 0x4,
    kStyleRetryCancel = 0x5,
    kStyleCancelTryContinue = 0x6,
    kStyleIconStop = 0x10,
    kStyleIconQuestion = 0x20,
    kStyleIconWarning = 0x30,
    kStyleIconInformation = 0x40,
};

/* The button a message box answers with. */
enum MessageAnswer : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerAbort = 3,
    kAnswerRetry = 4,
    kAnswerIgnore = 5,
    kAnswerYes = 6,
    kAnswerNo = 7,
    kAnswerTryAgain = 10,
    kAnswerContinue = 11,
};

/* The style word a kind stands for: the table's style for the listed kinds, the value itself for any
 * other. */
unsigned messageStyleOf(unsigned kind);

class IMessageBox {
public:
    virtual ~IMessageBox() = default;
    /* A modal message box owned by owner (may be null) with text and, when given, the caption, else
     * the stored caption. Returns the pressed button (MessageAnswer). Callable from any thread; the
     * box is always shown by the user-interface thread. */
    virtual int ShowMessage(QWidget *owner, unsigned kind, const std::u16string &text,
                            const std::u16string *caption = nullptr) = 0;
};

/* Messages the main window answers for pages, views and the batch save, and the communication-wait
 * window's own messages. wParam and lParam carry numbers or pointers as the table of each says. */
enum HostMessage : unsigned {
    kHostCreateWaitWindow = 0x464,  // wParam owner or 0; answers the wait window or 0 when one exists
    kHostRunWaitWindow = 0x465,     // wParam WaitJobDescriptor*, lParam widget to disable; 0 or -1
    kWaitStart = 0x466,             // to the wait window: start its timers
    kWaitProgress = 0x467,          // to the wait window: wParam percentage; 0, or -1 when lower
    kHostRerunConnection = 0x4CA,
    kHostCrossPageQuery = 0x5F4,    // wParam key * 256 + code, lParam out pointer
    kHostAfterBatchSave = 0x7E9,
    kHostBeforeBatchSave = 0x7EA,
    kHostVisibleEntries = 0x7EB,    // lParam pointer to a pointer to the visible entry list
    kHostSetChanged = 0xBD1,        // lParam change bits
    kHostClearChanged = 0xBD2,
    kHostIsChanged = 0xBD3,
    kHostObjectRequest = 0x8064,    // wParam AppObjectKind, lParam void** out
    kHostRefreshHeader = 0x8065,
    kHostFooter = 0x8066,           // wParam 1: lParam Save enabled; wParam 2: lParam int32_t* sum
};

/* Sub-requests of kHostFooter. */
enum FooterRequest : unsigned { kFooterEnableSave = 1, kFooterImageMemory = 2 };

} // namespace qvr::shell
