// The image edit dialog of the picture pages: it normalises a picture's work copy, offers a
// resize to one of the model's layouts (forced when the picture is larger than the model allows),
// checks the picture memory and writes the registered file. A new picture within the limits is
// accepted without the dialog being shown.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <span>

#include "pages/imaging/image_entry.h"
#include "pages/imaging/picture_size.h"

namespace qvr::shell {
class IMessageBox;
class IModelInfo;
} // namespace qvr::shell
namespace qvr::lang {
class CLangResMgr;
}

namespace Ui {
class ImageEditDlg;
}

namespace qvr::imaging {

class PictureEditor;
class WorkFolder;

/* Section of the dialog's texts; a page loads it into its own text table beside its section. */
inline constexpr char kImageEditTextSection[] = "ImageEditDlg";

enum ImageEditMode : int { kEditNewEntry = 0, kEditExistingEntry = 1 };
/* Auto-accept: a new entry within the limits is accepted without showing the dialog. */
inline constexpr int kAutoAccept = 2;

/* What a page opens the dialog with. Everything pointed to must outlive the dialog. */
struct ImageEditRequest {
    ImageEntry *entry = nullptr;       // new (its work copy made) or existing
    WorkFolder *folder = nullptr;      // the page's work folder, holding the entry's files
    int mode = kEditNewEntry;
    int autoAccept = 0;                // kAutoAccept for a new entry
    std::int64_t memoryLimit = 0;      // bytes of the display's picture memory
    std::int64_t bytesElsewhere = 0;   // bytes of every other picture of all picture pages
    const lang::CLangResMgr *texts = nullptr;
    shell::IModelInfo *model = nullptr;
    shell::IMessageBox *messageBox = nullptr;
};

class CImageEditDlg : public QDialog {
    Q_OBJECT
public:
    CImageEditDlg(const ImageEditRequest &request, QWidget *parent = nullptr);
    ~CImageEditDlg() override;

    /* Runs the start-up (normalisation, edit copy, the maximum resolution check, the layout and,
     * when forced, the edit question); then accepts at once, cancels, or shows the dialog.
     * Accepted: the entry is updated and its registered file written. Rejected: the entry and its
     * registered file are as they were and the edit copy is gone. */
    int exec() override;
    /* Closing without OK (Cancel, Escape, the window's close) removes the edit copy. */
    void done(int result) override;

    /* Whether a size is being rendered; OK stays disabled until the current one is done. */
    bool renderPending() const;
    PixelSize targetSize() const;
    bool overLimit() const { return overLimit_; }
    /* Bytes of the edit copy at the current size (-1 while unknown). */
    std::int64_t editBytes() const { return editBytes_; }

protected:
    /* The OK button's state from the memory check and what a subclass adds. */
    virtual bool okAllowed() const;
    /* Start-up steps a subclass adds before the picture work (the key code). */
    virtual void initExtra() {}
    /* Runs before the entry is accepted (the key code is stored). */
    virtual void beforeAccept() {}
    void updateOkButton();

    std::unique_ptr<Ui::ImageEditDlg> ui_;
    ImageEditRequest request_;

private:
    class Renderer;

    bool startUp();
    void warn(int firstMessage);
    void applyLayout();
    void applyEditOption();
    bool askEditQuestion();
    void setSizeRange(PixelSize limits, PixelSize value);
    void onWidthChanged();
    void onHeightChanged();
    void requestRender();
    void onRendered(PixelSize size, const std::vector<std::uint8_t> &png, bool ok);
    void acceptEntry();

    std::unique_ptr<PictureEditor> editor_;
    std::unique_ptr<Renderer> renderer_;
    bool forced_ = false;
    bool confirmed_ = false;
    bool layoutMissing_ = false;
    bool overLimit_ = false;
    bool settling_ = true;   // start-up: the size fields are set without rendering
    int skipWidth_ = 0;      // programmatic changes not recomputed back
    int skipHeight_ = 0;
    PixelSize layout_;
    PixelSize natural_;
    std::int64_t editBytes_ = -1;
    PixelSize written_;      // the size the edit copy holds
};

} // namespace qvr::imaging
