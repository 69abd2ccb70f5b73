#include "twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

namespace windows {

namespace {

constexpr double kTwipsPerPixel = 15.0;
constexpr double kScaleStep = 0.05;
constexpr double kLargestScale = 4.0;

bool textFits(const QFontMetrics &metrics, const QString &text, const QRect &room)
{
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
}

// Whether \a widget's caption is drawn whole inside its current rectangle with its own font:
// labels, buttons, option buttons, frames and text boxes. \a extraTexts are other captions the
// widget must also be able to show (the clock's time of day).
bool captionFits(const QWidget *widget, const QStringList &extraTexts)
{
    const QFontMetrics metrics = widget->fontMetrics();
    QRect room = widget->contentsRect();
    QString caption;

    if (auto label = qobject_cast<const QLabel *>(widget)) {
        caption = label->text();
    } else if (auto button = qobject_cast<const QAbstractButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool isOption = qobject_cast<const QRadioButton *>(button);
        room = widget->style()->subElementRect(isOption ? QStyle::SE_RadioButtonContents
                                                        : QStyle::SE_PushButtonContents,
                                               &option, button);
        if (isOption) // the focus frame is drawn around the text, inside the contents
            room.adjust(1, 0, -1, 0);
        caption = button->text();
    } else if (auto frame = qobject_cast<const QGroupBox *>(widget)) {
        // The title is drawn over the frame line, with a gap on both sides of it.
        const int gap = metrics.averageCharWidth();
        room = QRect(0, 0, frame->width() - 2 * gap, frame->height());
        caption = frame->title();
    } else if (auto box = qobject_cast<const QLineEdit *>(widget)) {
        return box->minimumSizeHint().height() <= box->height();
    }

    if (!textFits(metrics, caption, room))
        return false;
    for (const QString &text : extraTexts) {
        if (!textFits(metrics, text, room))
            return false;
    }
    return true;
}

} // namespace

void TwipLayout::place(QWidget *control, int left, int top, int width, int height,
                       const QStringList &extraTexts)
{
    m_placed.append({control, QRect(left, top, width, height), extraTexts});
}

void TwipLayout::repaintAlone(QWidget *control)
{
    for (Placed &placed : m_placed) {
        if (placed.control == control)
            placed.alone = true;
    }
}

void TwipLayout::fit()
{
    double scale = 1.0;
    apply(scale);
    while (!everythingFits() && scale < kLargestScale) {
        scale += kScaleStep;
        apply(scale);
    }
    for (const Placed &placed : std::as_const(m_placed)) {
        if (placed.alone)
            maskOffNeighbours(placed.control);
    }
}

void TwipLayout::apply(double scale)
{
    m_scale = scale;
    const auto pixels
        = [scale](int twips) { return int(std::lround(twips * scale / kTwipsPerPixel)); };
    for (const Placed &placed : std::as_const(m_placed)) {
        // Rounding the edges rather than the sizes keeps neighbours that touch in twips touching.
        const QRect &r = placed.twips;
        const int left = pixels(r.x());
        const int top = pixels(r.y());
        placed.control->setGeometry(left, top, pixels(r.x() + r.width()) - left,
                                    pixels(r.y() + r.height()) - top);
    }
    const QSize client(pixels(m_clientTwips.width()), pixels(m_clientTwips.height()));
    if (m_border == Border::Fixed)
        m_window->setFixedSize(client);
    else
        m_window->resize(client);
}

void TwipLayout::maskOffNeighbours(QWidget *control) const
{
    const QRegion whole(control->geometry());
    QRegion own = whole;
    for (const Placed &other : m_placed) {
        if (other.control != control && other.control->parentWidget() == control->parentWidget())
            own -= other.control->geometry();
    }
    if (own == whole)
        control->clearMask();
    else
        control->setMask(own.translated(-control->pos()));
}

bool TwipLayout::everythingFits() const
{
    for (const Placed &placed : m_placed) {
        if (!captionFits(placed.control, placed.extraTexts))
            return false;
    }
    return true;
}

} // namespace windows
