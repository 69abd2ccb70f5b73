// Reading XSettings data, laid out as freedesktop.org's XSettings document defines it.
#include "xsettings.h"

#include <QtEndian>

#include <cstddef>

namespace platform {

namespace {

// Reads the data front to back. A part longer than what is left fails the reading, and every
// read after a failure fails too, so that the caller checks once per setting. Positions and
// lengths are unsigned: a length of 2^32 - 1 is as long as it says, never a step backwards.
class Reader
{
public:
    explicit Reader(QByteArrayView data)
        : m_data(data)
    {
    }

    bool ok() const { return m_ok; }
    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }

    QByteArrayView bytes(std::size_t length)
    {
        if (!m_ok || length > std::size_t(m_data.size()) - m_at) {
            m_ok = false;
            return {};
        }
        const QByteArrayView part = m_data.sliced(qsizetype(m_at), qsizetype(length));
        m_at += length;
        return part;
    }

    /// Skips the padding after a part of \a length bytes, to the next multiple of four.
    void skipPadding(std::size_t length) { bytes((4 - length % 4) % 4); }

    quint8 card8() { return number<quint8>(); }
    quint16 card16() { return number<quint16>(); }
    quint32 card32() { return number<quint32>(); }

private:
    template<typename T> T number()
    {
        const QByteArrayView part = bytes(sizeof(T));
        if (!m_ok)
            return 0;
        return m_bigEndian ? qFromBigEndian<T>(part.data()) : qFromLittleEndian<T>(part.data());
    }

    QByteArrayView m_data;
    std::size_t m_at = 0;
    bool m_bigEndian = false;
    bool m_ok = true;
};

// The byte orders and setting types, as X11 numbers them.
constexpr quint8 kLsbFirst = 0;
constexpr quint8 kMsbFirst = 1;
constexpr quint8 kInteger = 0;
constexpr quint8 kString = 1;
constexpr quint8 kColour = 2;

} // namespace

std::optional<QString> xsettingsString(QByteArrayView data, QByteArrayView name)
{
    Reader in(data);
    const quint8 byteOrder = in.card8();
    if (!in.ok() || (byteOrder != kLsbFirst && byteOrder != kMsbFirst))
        return std::nullopt;
    in.setBigEndian(byteOrder == kMsbFirst);
    in.bytes(3);
    in.card32(); // the serial of the last change
    const quint32 count = in.card32();
    // A count larger than the data can hold ends where the data does: each setting takes at
    // least 12 bytes, and the first read past the end stops the loop.
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        const quint8 type = in.card8();
        in.bytes(1);
        const quint16 nameLength = in.card16();
        const QByteArrayView settingName = in.bytes(nameLength);
        in.skipPadding(nameLength);
        in.card32(); // the serial of this setting's last change
        switch (type) {
        case kInteger:
            in.bytes(4);
            break;
        case kColour:
            in.bytes(8); // red, blue, green and alpha, 16 bits each
            break;
        case kString: {
            const quint32 length = in.card32();
            const QByteArrayView value = in.bytes(length);
            if (in.ok() && settingName == name)
                return QString::fromUtf8(value);
            in.skipPadding(length);
            break;
        }
        default: // a type this reader does not know, whose length it cannot know either
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace platform
