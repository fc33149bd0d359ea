/*
 * Shared behaviour of the add-port dialog's port pages. The dialog refreshes a page, and the
 * communicator fills ports_ with the ports of the page's type. RefillPortCombo then shows one
 * entry per port, with combo row i standing for ports_[i]. The combo's index changes are stored in
 * lastSelection_ and reported through choiceChanged. GetSelectedPortRecord reads the current row,
 * while SetSelectedPortRecord writes back into the remembered row.
 */
#include "app/ports/port_settings.h"

#include "lang/lang_binding.h"
#include "pages/common/ex_combo_box.h"

#include <QKeyEvent>

namespace qvr::ports {

CPortSettingsBase::CPortSettingsBase(std::int32_t dialogId, std::int32_t comboId, std::int32_t portType,
                                     std::int32_t titleId, const lang::CLangResMgr &texts,
                                     app::ICommunicator *communicator, QWidget *parent)
    : QWidget(parent), texts_(texts), communicator_(communicator), dialogId_(dialogId), comboId_(comboId),
      portType_(portType), titleId_(titleId)
{
}

void CPortSettingsBase::AttachPortCombo()
{
    // A combo number of 0 means the page has no port combo, and portCombo_ stays null. Every
    // method below tolerates that.
    if (comboId_ == 0)
        return;
    portCombo_ = qobject_cast<pages::CExComboBox *>(lang::findControl(this, comboId_));
    if (!portCombo_)
        return;
    // Each change of row updates lastSelection_ before the dialog hears choiceChanged, so the
    // dialog sees the new selection.
    connect(portCombo_, &QComboBox::currentIndexChanged, this, [this] {
        RememberSelection();
        emit choiceChanged();
    });
}

void CPortSettingsBase::GetSelectedPortRecord(comm::PortRecord &out)
{
    // The record is reset first, so with no combo, no row or an index past the list, the caller
    // gets an empty record.
    out = comm::PortRecord{};
    const int choice = portCombo_ ? portCombo_->currentIndex() : -1;
    if (choice >= 0 && choice < static_cast<int>(ports_.size()))
        out = ports_[static_cast<std::size_t>(choice)];
}

void CPortSettingsBase::SetSelectedPortRecord(const comm::PortRecord &record)
{
    // This uses the remembered row rather than the current one, and does nothing while it is -1.
    if (lastSelection_ >= 0 && lastSelection_ < static_cast<int>(ports_.size()))
        ports_[static_cast<std::size_t>(lastSelection_)] = record;
}

void CPortSettingsBase::ShowSettingsPage(bool show) { setVisible(show); }

bool CPortSettingsBase::RefreshPortList()
{
    ports_.clear();
    if (communicator_)
        communicator_->EnumeratePorts(portType_, ports_);
    // This is cleared before the refill so a stale index cannot point into the new list.
    // RefillPortCombo sets it again.
    lastSelection_ = -1;
    RefillPortCombo();
    return !ports_.empty();
}

bool CPortSettingsBase::HasPortChoice() { return !ports_.empty(); }

QString CPortSettingsBase::GetPortPageTitle() const
{
    return lang::findQText(texts_, lang::TextTable::Strings, titleId_);
}

int CPortSettingsBase::RememberSelection()
{
    lastSelection_ = portCombo_ ? portCombo_->currentIndex() : -1;
    return lastSelection_;
}

void CPortSettingsBase::RefillPortCombo()
{
    if (!portCombo_)
        return;
    // Signals are blocked so that clearing and adding rows does not emit choiceChanged per row.
    // The selection is recorded explicitly below.
    const QSignalBlocker quiet(portCombo_);
    portCombo_->clear();
    for (const comm::PortRecord &record : ports_)
        portCombo_->addItem(EntryText(record));
    // With an empty list the combo shows no row and lastSelection_ becomes -1.
    portCombo_->setCurrentIndex(ports_.empty() ? -1 : 0);
    RememberSelection();
}

QString CPortSettingsBase::EntryText(const comm::PortRecord &record) const
{
    const std::u16string_view name = comm::portTextView(record.PortName);
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

void CPortSettingsBase::keyPressEvent(QKeyEvent *event)
{
    // Both the main Return key and the keypad Enter key act as the dialog's OK. The event is
    // accepted so it goes no further.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit okRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qvr::ports
