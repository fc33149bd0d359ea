// CExStaticText: a header text in a bold copy of its parent's font, drawn over the band's own
// background.
#pragma once

#include <QLabel>

namespace qvr::mainframe {

class CExStaticText : public QLabel {
    Q_OBJECT
public:
    explicit CExStaticText(QWidget *parent = nullptr);
};

} // namespace qvr::mainframe
