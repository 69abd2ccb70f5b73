#include "controls.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace windows {

namespace {
constexpr double kCounterFontGrowth = 9.75 / 8.25;
}

QLabel *makeLabel(const QString &name, const QString &caption, QWidget *parent)
{
    auto label = new QLabel(parent);
    label->setObjectName(name);
    // A custom minutes text is copied into a counter verbatim: never read it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    return label;
}

QLabel *makeCounterLabel(const QString &name, QWidget *parent)
{
    QLabel *label = makeLabel(name, QStringLiteral("60"), parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * kCounterFontGrowth);
    else
        font.setPixelSize(qRound(font.pixelSize() * kCounterFontGrowth));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    label->setPalette(palette);
    return label;
}

void describeCounter(QLabel *caption, QLabel *counter, const QString &what)
{
    // No accessible name: in Qt a label's name is its text, and another name would hide the number.
    caption->setBuddy(counter);
    counter->setAccessibleDescription(what);
}

QPushButton *makeButton(const QString &name, const QString &caption, QWidget *parent)
{
    auto button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // No default button: Enter presses nothing, Space the focused one.
    button->setAutoDefault(false);
    return button;
}

QRadioButton *makeOption(const QString &name, const QString &caption, QWidget *parent)
{
    auto option = new QRadioButton(caption, parent);
    option->setObjectName(name);
    return option;
}

} // namespace windows
