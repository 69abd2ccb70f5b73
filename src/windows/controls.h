// Small builders for the controls the three windows share.
#pragma once

#include <QString>

class QLabel;
class QRadioButton;
class QPushButton;
class QWidget;

namespace windows {

/// A label that shows its caption as plain text, whatever the user typed into it.
QLabel *makeLabel(const QString &name, const QString &caption, QWidget *parent);

/// A counter value: centred, bold and red, in a font a little larger than the window's, as a
/// 9.75-point bold beside an 8.25-point system font.
QLabel *makeCounterLabel(const QString &name, QWidget *parent);

/// Lets a screen reader tell what \a counter counts: \a caption becomes its label relation and
/// \a what its description. The counter's name stays its text, so the number itself is read.
void describeCounter(QLabel *caption, QLabel *counter, const QString &what);

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent);
QRadioButton *makeOption(const QString &name, const QString &caption, QWidget *parent);

} // namespace windows
