// Placing controls given in twips, scaled up where the desktop's font needs more room.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QStringList>

class QWidget;

namespace windows {

/// Lays out one window from a geometry drawn in twips, 15 twips to a device-independent pixel.
///
/// The geometry was drawn for an 8-point system font. Desktop fonts are often larger, so fit()
/// grows every place and size by the same factor until every caption fits, which keeps the
/// window's proportions instead of clipping text.
class TwipLayout
{
public:
    explicit TwipLayout(QWidget *window)
        : m_window(window)
    {
    }

    enum class Border { Fixed, Sizable };
    /// The window's client area; a fixed border keeps the user from resizing it.
    void setClientSize(int widthTwips, int heightTwips, Border border)
    {
        m_clientTwips = {widthTwips, heightTwips};
        m_border = border;
    }
    void place(QWidget *control, int left, int top, int width, int height,
               const QStringList &extraTexts = {});
    /// Keeps a placed control that changes every second from repainting its neighbours with it:
    /// it is masked off the strips of its rectangle that they share (the twips round to overlaps
    /// of a pixel or so). Only for controls whose drawing never reaches those strips, such as a
    /// counter's centred two digits.
    void repaintAlone(QWidget *control);

    /// Applies the smallest scale, in steps of 5 %, at which every caption fits.
    void fit();
    double scale() const { return m_scale; }

private:
    struct Placed
    {
        QWidget *control;
        QRect twips;
        QStringList extraTexts;
        bool alone = false;
    };
    void apply(double scale);
    void maskOffNeighbours(QWidget *control) const;
    bool everythingFits() const;

    QWidget *m_window;
    QSize m_clientTwips;
    Border m_border = Border::Fixed;
    QList<Placed> m_placed;
    double m_scale = 1.0;
};

} // namespace windows
