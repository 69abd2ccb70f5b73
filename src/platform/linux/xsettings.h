// Reading the settings an X11 desktop publishes through its XSettings manager.
#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace platform {

/// The string setting \a name in \a data, the contents of an XSettings manager's
/// _XSETTINGS_SETTINGS property: a byte order, a serial and a count, then each setting as its
/// type, name and serial followed by its value (an integer, a string or a colour), every part
/// padded to four bytes. Nothing when \a data holds no such string, or is malformed before it.
/// Any other program can write the property, so nothing in it is trusted: every count and
/// length is checked against what is left of \a data before it is used.
std::optional<QString> xsettingsString(QByteArrayView data, QByteArrayView name);

} // namespace platform
