#include "form4.h"

#include "controls.h"
#include "twips.h"

#include <QRadioButton>

namespace windows {

Form4::Form4(QWidget *parent)
    // A sizable window with minimize, maximize and close buttons and a taskbar button.
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Form4"));

    TwipLayout layout(this);
    layout.setClientSize(2220, 1410, TwipLayout::Border::Sizable);
    Option1 = makeOption(QStringLiteral("Option1"), QStringLiteral("Use Sound"), this);
    layout.place(Option1, 120, 240, 1935, 375);
    layout.fit();
}

void Form4::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    Q_EMIT closing();
}

} // namespace windows
