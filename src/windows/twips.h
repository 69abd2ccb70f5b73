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

    /// Applies the smallest scale, in steps of 5 %, at which every caption fits.
    void fit();
    double scale() const { return m_scale; }

private:
    struct Placed
    {
        QWidget *control;
        QRect twips;
        QStringList extraTexts;
    };
    void apply(double scale);
    bool everythingFits() const;

    QWidget *m_window;
    QSize m_clientTwips;
    Border m_border = Border::Fixed;
    QList<Placed> m_placed;
    double m_scale = 1.0;
};

} // namespace windows
