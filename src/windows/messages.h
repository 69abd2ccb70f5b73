// The informational messages of the main window.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace windows {

namespace messages {
QString rules();
QString help();
QString contact();
QString credits();
QString verify();
} // namespace messages

/// Shows \a text in a modal message box with an OK button and no icon, and returns at once.
///
/// The box blocks input to every window until it is dismissed, but it runs no event loop of its
/// own: a box opened during a beep pattern would otherwise hold the pattern, and the countdown
/// with it, until someone clicked OK.
QMessageBox *showMessage(QWidget *parent, const QString &text);

} // namespace windows
