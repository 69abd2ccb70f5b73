// Whether a control draws its caption whole, judged by what it paints rather than by the layout's
// own arithmetic.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace fake {

/// The text a label, button, option, frame or text box shows.
inline QString captionOf(const QWidget *control)
{
    if (auto label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (auto button = qobject_cast<const QAbstractButton *>(control))
        return button->text();
    if (auto frame = qobject_cast<const QGroupBox *>(control))
        return frame->title();
    if (auto box = qobject_cast<const QLineEdit *>(control))
        return box->text();
    return {};
}

namespace detail {

inline void setCaption(QWidget *control, const QString &caption)
{
    if (auto label = qobject_cast<QLabel *>(control))
        label->setText(caption);
    else if (auto button = qobject_cast<QAbstractButton *>(control))
        button->setText(caption);
    else if (auto frame = qobject_cast<QGroupBox *>(control))
        frame->setTitle(caption);
    else if (auto box = qobject_cast<QLineEdit *>(control))
        box->setText(caption);
}

// The pixels that \a caption adds to \a control drawn at \a size: the control painted with the
// caption, less the control painted with a blank one (a frame lays out its title's line for it).
inline int inkOf(QWidget *control, const QString &caption, QSize size)
{
    control->resize(size);
    setCaption(control, QStringLiteral(" "));
    const QImage bare = control->grab().toImage();
    setCaption(control, caption);
    const QImage drawn = control->grab().toImage();
    int ink = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
            ink += drawn.pixel(x, y) != bare.pixel(x, y);
    }
    return ink;
}

} // namespace detail

/// The share of \a caption that \a control paints in its own rectangle, against the same control
/// given room to spare: 1 when the caption is drawn whole, less when an edge cuts it off. The
/// control is left as it was.
inline double captionShown(QWidget *control, const QString &caption)
{
    const QRect geometry = control->geometry();
    const QString original = captionOf(control);
    const int inPlace = detail::inkOf(control, caption, geometry.size());
    // Room to spare in steps that keep centred text on the same fraction of a device pixel at
    // the scale factors of HiDPI screens (1.5, 2), so that it is drawn with the same pixels.
    const int withRoom = detail::inkOf(control, caption, geometry.size() + QSize(200, 80));
    detail::setCaption(control, original);
    control->setGeometry(geometry);
    return withRoom > 0 ? double(inPlace) / withRoom : 1.0;
}

} // namespace fake
