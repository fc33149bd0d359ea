// What the three picture pages (registered images, slideshow, background frame) share: a view
// over a list of pictures with its columns, adding through the file dialog or dropped files,
// editing in the image edit dialog, deleting, the preview, the memory label counted across every
// picture page, and the page object answering the save's queries from the page's plain data.
// Each page adds its form, its own buttons and what its kind of picture does differently.
#pragma once

#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/imaging/dialog/image_edit_dlg.h"
#include "pages/imaging/picture_list.h"

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;

namespace qvr::app {
class IBatchStepHandler;
class IQVREngine;
} // namespace qvr::app
namespace qvr::shell {
class IModelInfo;
}

namespace qvr::pages {

class CExListCtrl;
class CExPicture;

/* How a page's kind of picture is set up. */
struct PicturePageTraits {
    const char *section;    // the page's language section
    const char *folderName; // its work folder inside the temporary folder
    /* The largest number of pictures the model allows; null for no limit. */
    std::int32_t (*countLimit)(shell::IModelInfo &model);
};

/* The widgets of a page's form that the shared part drives. countLabel may be null. */
struct PictureControls {
    CExListCtrl *list = nullptr;
    QLabel *memoryLabel = nullptr;
    QLabel *countLabel = nullptr;
    CExPicture *preview = nullptr;
    QAbstractButton *add = nullptr;
    QAbstractButton *edit = nullptr;
    QAbstractButton *remove = nullptr;
};

class CPictureListView : public CCommonFormView {
    Q_OBJECT
public:
    // Texts every picture page has in its section.
    static constexpr std::int32_t kMemoryCaption = 1002;
    static constexpr std::int32_t kOpenFailedMessage = 1;
    static constexpr std::int32_t kListFullMessage = 160;
    static constexpr std::int32_t kMemoryFullMessage = 170;

    /* Results of adding one file. */
    enum AddResult : int { kAdded = 1, kNotAdded = 3, kWorkCopyFailed = -9999 };

    /* pictures must outlive the view. */
    CPictureListView(imaging::PictureList &pictures, const PicturePageTraits &traits);
    /* The pictures' files go with the view, and the work folder when it is empty. */
    ~CPictureListView() override;

    /* Services, the page's texts and the edit dialog's, the limits from the model information and
     * the work folder's place. */
    void OnInitialUpdate() override;
    /* The Save command enabled; the other pages' picture bytes asked; the labels. */
    void RefreshPage() override;

    /* Add: the file dialog, then every chosen file in order until one is not added. */
    void AddFromDialog();
    /* Adds the files in order, stopping at a full list (message 160) or a file not added. */
    void AddFiles(const QStringList &files);
    /* One file: its work copy, the edit dialog (accepted at once when it may), the memory check;
     * an AddResult. */
    int AddFile(const QString &path);
    /* One dropped file: 0 when it was added or skipped (hidden, not a regular file), -1 otherwise,
     * which ends the drop. */
    int OnDroppedFile(const QString &path);
    /* Edit: the first selected picture in the edit dialog. */
    void EditSelected();
    /* Delete: every selected picture with its files. */
    void DeleteSelected();

    CExListCtrl *list() const { return controls_.list; }
    QLabel *memoryLabel() const { return controls_.memoryLabel; }
    QLabel *countLabel() const { return controls_.countLabel; }
    CExPicture *preview() const { return controls_.preview; }
    const imaging::PictureList &pictures() const { return pictures_; }

protected:
    /* Called by the page's constructor once its form is set up. */
    void bindControls(const PictureControls &controls);
    imaging::PictureList &pictures() { return pictures_; }
    lang::CLangResMgr &editTexts() { return editTexts_; }

    /* The edit dialog for the request; QDialog::Accepted when the entry was accepted. */
    virtual int runEditDialog(const imaging::ImageEditRequest &request);
    /* The columns of an entry's row. */
    virtual QStringList rowTexts(const imaging::ImageEntry &entry) const;
    /* The file dialog of Add; true with the chosen files. */
    virtual bool chooseFiles(QStringList &files);
    /* Buttons after the list or its selection changed: Edit and Delete with a selection, Add
     * while the list has room. */
    virtual void updateButtons();

    /* The first selected row; -1 when none. */
    int selectedRow() const;
    /* Selects exactly that row. */
    void selectOnly(int row);
    void showSelectedPreview();
    void updateLabels();
    /* A row's texts after its entry changed. */
    void refreshRow(int row);
    /* The operator changed the list: the labels, and the main window told. */
    void listEdited();

    void warn(std::int32_t message);
    bool askYesNo(const std::u16string &question);
    /* Runs work on the display (the device opened, a printer's output routed to the display around
     * it), with the wait cursor; message 1 when the display cannot be opened. The open's result. */
    int onDisplay(const std::function<void(app::IQVREngine &engine)> &work);
    /* After the display erased pictures: it starts again (taking up to timeoutMs to answer). */
    static void restartDisplay(app::IQVREngine &engine, int timeoutMs);
    /* The question, and on Yes the work on the display. */
    void askThenOnDisplay(const std::u16string &question, const std::function<void(app::IQVREngine &engine)> &work);
    /* Whether the program writes a settings file instead of a display. */
    bool inFileMode() const;

private:
    void appendRow(const imaging::ImageEntry &entry);

    imaging::PictureList &pictures_;
    const PicturePageTraits &traits_;
    PictureControls controls_;
    lang::CLangResMgr editTexts_;
};

class CPictureViewCtrl : public CFormViewCtrl {
public:
    /* supportKey: the model information key that offers the page. */
    CPictureViewCtrl(const char *supportKey, std::uint32_t changeBits);

    int CreatePage(shell::IHostWindow *mainFrame, QWidget *pane) override;
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    /* 1 title; 6 the support key; 16 taking part; 17 holding data; 18 to 20 the batch steps; 51
     * the page's picture bytes. Called from the save's worker too: these read the plain data,
     * never the widgets. */
    int QueryInfo(unsigned what, void *out) override;

    imaging::PictureList &pictures() { return pictures_; }

protected:
    /* Whether the page has anything to write (17). */
    virtual bool hasDataToSave() const { return !pictures_.empty(); }
    /* The page's batch steps on the engine. */
    virtual std::unique_ptr<app::IBatchStepHandler> makeSteps(app::IQVREngine &engine) = 0;

private:
    const char *supportKey_;
    imaging::PictureList pictures_;
    shell::IModelInfo *model_ = nullptr;
    app::IQVREngine *engine_ = nullptr;
};

} // namespace qvr::pages
