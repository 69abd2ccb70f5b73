#include "form3.h"

#include "controls.h"
#include "twips.h"

#include "identity.h"
#include "platform/taskbar.h"

#include <QLabel>
#include <QPushButton>

namespace windows {

Form3::Form3(QWidget *parent)
    // A fixed tool window: a small title bar with a close box and no taskbar button. It is there to
    // be seen while other programs fill the screen, so it stays above them.
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("    ") + QString::fromUtf8(identity::name));

    TwipLayout layout(this);
    layout.setClientSize(1455, 495, TwipLayout::Border::Fixed);

    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("Min:"), this);
    layout.place(Label1, 0, 0, 375, 255);
    Label3 = makeCounterLabel(QStringLiteral("Label3"), this);
    layout.place(Label3, 360, 0, 615, 255);
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("Sec:"), this);
    layout.place(Label2, 0, 240, 375, 255);
    Label4 = makeCounterLabel(QStringLiteral("Label4"), this);
    layout.place(Label4, 360, 240, 615, 255);
    layout.repaintAlone(Label4);
    describeCounter(Label1, Label3, QStringLiteral("Minutes left"));
    describeCounter(Label2, Label4, QStringLiteral("Seconds left"));
    Command1 = makeButton(QStringLiteral("Command1"), QStringLiteral("Full"), this);
    layout.place(Command1, 960, 0, 495, 495);
    layout.fit();
}

// Not every window manager keeps a tool window off the taskbar by its type (openbox and the panels
// run with it don't): the mini-bar asks as the main window does, before each showing.
void Form3::showEvent(QShowEvent *event)
{
    platform::keepOffTaskbar(this);
    QWidget::showEvent(event);
}

void Form3::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    Q_EMIT closing();
}

} // namespace windows
