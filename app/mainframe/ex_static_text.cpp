/*
 * Bold, plain-text label that fills no background, so whatever lies behind it shows through.
 */
#include "app/mainframe/ex_static_text.h"

namespace qvr::mainframe {

CExStaticText::CExStaticText(QWidget *parent) : QLabel(parent)
{
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    setFont(bold);
    setAutoFillBackground(false);
    setTextFormat(Qt::PlainText);
}

} // namespace qvr::mainframe
