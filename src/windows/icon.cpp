#include "icon.h"

#include "identity.h"

#include <QImageReader>
#include <QPixmap>

namespace windows {

QIcon programIcon()
{
    QIcon icon;
    for (int size : identity::windowIconSizes) {
        // Read as the PNG it is: a reader left to guess the format first loads every image
        // format plugin installed, to ask each one whether it knows the file.
        QImageReader reader(QStringLiteral(":/icons/brimtide-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

} // namespace windows
