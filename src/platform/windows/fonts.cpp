// The windows' font: "MS Sans Serif" at 8.25 points, which every Windows has, as the windows'
// geometry was drawn for; the counters grow it to 9.75 points, bold.
#include "platform/fonts.h"

#include <QApplication>
#include <QFont>

namespace platform {

namespace {

void useTheWindowsFont()
{
    // Its TrueType successor stands in where Qt's font database lists no "MS Sans Serif" (a
    // bitmap font); a sans serif of the system's past both.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

} // namespace

std::jthread prepareFonts()
{
    // The system's font database needs no reading ahead. The font is set as the application
    // object is made, before any window.
    qAddPreRoutine(useTheWindowsFont);
    return {};
}

} // namespace platform
