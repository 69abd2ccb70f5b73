#include "icon.h"

#include "identity.h"

namespace windows {

QIcon programIcon()
{
    QIcon icon;
    for (int size : identity::windowIconSizes)
        icon.addFile(QStringLiteral(":/icons/brimtide-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace windows
