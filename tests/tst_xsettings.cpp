// Reading the sound theme from XSettings data: as the desktops' managers write it, and as any
// other program on the display could write it instead.
#include "platform/linux/xsettings.h"

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <array>
#include <memory>
#include <optional>

namespace {

// Builds XSettings blocks byte by byte and checks what platform::xsettingsString() finds in them
// under the one name kTheme. A test chains calls on a Settings object, each appending one setting
// to its body, and data() then puts a header in front. The bytes reach the reader through
// themeIn(), whole, cut short or damaged. One test compares crafted blocks with the expected
// theme, one tries every cut of a good block, and the last damages good blocks at random from a
// seed that can be set.
const QByteArray kTheme = QByteArrayLiteral("Net/SoundThemeName");

// XSettings data written as freedesktop.org defines it: each setting's parts padded to four
// bytes, in either byte order. The count in the header is the number of settings unless a test
// names another, as a hostile writer may.
class Settings
{
public:
    explicit Settings(bool bigEndian = false)
        : m_bigEndian(bigEndian)
    {
    }

    Settings &integer(const QByteArray &name)
    {
        // Type 0 is an integer: its value is one four-byte word with no length field, so a reader
        // steps over it by a fixed amount.
        head(0, name);
        card32(42);
        return *this;
    }
    Settings &string(const QByteArray &name, const QByteArray &value)
    {
        // The honest case of claimedString(): the length field counts the value's own bytes,
        // without the padding that follows them.
        return claimedString(name, quint32(value.size()), value);
    }
    /// A string setting whose length field says \a length, whatever \a value holds.
    Settings &claimedString(const QByteArray &name, quint32 length, const QByteArray &value)
    {
        head(1, name);
        card32(length);
        padded(value);
        return *this;
    }
    Settings &colour(const QByteArray &name)
    {
        head(2, name);
        // A colour's value is eight bytes. As they are all alike, it reads the same in either byte
        // order and needs no conversion.
        m_body += QByteArray(8, '\x7f');
        return *this;
    }
    // The value is one word, as an integer's is, so a reader that took an unknown type for an
    // integer would land exactly on the next setting and go on.
    Settings &ofType(quint8 type, const QByteArray &name)
    {
        head(type, name);
        card32(0);
        return *this;
    }
    /// A setting name whose length field says \a length, whatever \a name holds.
    Settings &claimedName(quint16 length, const QByteArray &name)
    {
        // Writes the start of a string setting by hand, because head() would take the length from
        // the name itself. Nothing follows the name, neither serial nor value, so a reader has to
        // stop at the length.
        m_body += char(1);
        m_body += char(0);
        card16(length);
        padded(name);
        ++m_count;
        return *this;
    }
    /// One of each kind of setting, names and values of every length modulo four.
    Settings &oneOfEach(int round)
    {
        // Appends four settings. The string value has 0 to 4 bytes and the last name 13 to 16, so
        // rounds 0 to 3 go through every padding; the number at the end of the other names changes
        // their length too, once it has two digits.
        const QByteArray n = QByteArray::number(round);
        return integer("Net/DoubleClickTime" + n)
            .string("Net/ThemeName" + n, QByteArray(round % 5, 'a'))
            .colour("Gtk/Colour" + n)
            .string(QByteArray("Gtk/KeyThemeName").left(13 + round % 4), "Emacs");
    }

    // Leaves the body as it is, so more settings can be added afterwards and data() called again.
    // The header takes 12 bytes: the byte order, three of padding, the serial and the count.
    QByteArray data(std::optional<quint32> count = {}) const
    {
        // A second builder in the same byte order writes the header, so that its words are
        // converted just as the body's are.
        Settings header(m_bigEndian);
        header.m_body += char(m_bigEndian ? 1 : 0);
        header.m_body += QByteArray(3, '\0');
        header.card32(7); // the serial
        header.card32(count.value_or(m_count));
        return header.m_body + m_body;
    }

private:
    // Writes what every setting starts with: type, a padding byte, name length, padded name and
    // serial. The theme's name has 18 bytes and is padded to 20, so its head takes 4 + 20 + 4 = 28
    // bytes. The value must be appended right after it.
    void head(quint8 type, const QByteArray &name)
    {
        m_body += char(type);
        m_body += char(0);
        card16(quint16(name.size()));
        padded(name);
        card32(3); // the setting's serial
        ++m_count;
    }
    // The negated size's two lowest bits are the bytes missing to the next multiple of four: 5
    // bytes get 3 more, 18 get 2, and 8 get none.
    void padded(const QByteArray &bytes) { m_body += bytes + QByteArray(-bytes.size() & 3, '\0'); }
    template<typename T> void number(T value)
    {
        char bytes[sizeof(T)];
        if (m_bigEndian)
            qToBigEndian(value, bytes);
        else
            qToLittleEndian(value, bytes);
        m_body += QByteArray(bytes, sizeof(T));
    }
    void card16(quint16 value) { number(value); }
    void card32(quint32 value) { number(value); }

    bool m_bigEndian;
    QByteArray m_body;
    // Goes up by one for each setting begun, and becomes the header's count unless data() is given
    // another.
    quint32 m_count = 0;
};

// Reads \a data from a block of exactly its size, so that AddressSanitizer sees any byte read
// before or after it.
std::optional<QString> themeIn(const QByteArray &data)
{
    // A QByteArray keeps a terminating zero after its data, where a read one byte too far would go
    // unnoticed; this block has nothing after its last byte. Empty data gives a block of no bytes,
    // in which any read is an error.
    const auto block = std::make_unique<char[]>(std::size_t(data.size()));
    std::copy(data.cbegin(), data.cend(), block.get());
    return platform::xsettingsString(QByteArrayView(block.get(), data.size()), kTheme);
}

// What a failing comparison shows.
QString shown(const std::optional<QString> &theme)
{
    // The quotes keep an empty theme, shown as "", apart from no theme at all, so comparing these
    // texts is as strict as comparing the optionals.
    return theme ? QLatin1Char('"') + *theme + QLatin1Char('"') : QStringLiteral("no theme");
}

} // namespace

// Qt Test calls a slot ending in _data first and then the slot of the same name once for each row,
// so the two names must change together. The test without such a slot runs once.
class XSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theThemeIsFoundOnlyInWellFormedData_data();
    void theThemeIsFoundOnlyInWellFormedData();
    void dataCutBeforeTheThemesEndNamesNoTheme_data();
    void dataCutBeforeTheThemesEndNamesNoTheme();
    void damagedDataIsReadWithinItsBounds();
};

void XSettingsTest::theThemeIsFoundOnlyInWellFormedData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<std::optional<QString>>("theme");
    const std::optional<QString> none;
    const auto named = [](const char *theme) { return std::optional<QString>(theme); };

    for (const bool bigEndian : {false, true}) {
        const auto row = [bigEndian](const QByteArray &name) -> QTestData & {
            return QTest::addRow("%s, %s", bigEndian ? "big-endian" : "little-endian",
                                 name.constData());
        };
        // Gives every row a builder of its own. The temporary lives until its row's statement
        // ends, by when data() has returned the bytes.
        const auto settings = [bigEndian] { return Settings(bigEndian); };
        row("the theme alone") << settings().string(kTheme, "ocean").data() << named("ocean");
        row("after an integer, a string and a colour")
            << settings().oneOfEach(1).string(kTheme, "freedesktop").data() << named("freedesktop");
        Settings many = settings();
        for (int round = 0; round < 12; ++round)
            many.oneOfEach(round);
        // The theme is the 49th setting, after 12 rounds of four, and four more follow it.
        row("after dozens of other settings")
            << many.string(kTheme, "Yaru").oneOfEach(12).data() << named("Yaru");
        row("named in UTF-8") << settings().string(kTheme, "Océan").data() << named("Océan");
        row("empty") << settings().string(kTheme, "").data() << named("");
        row("no theme among the settings") << settings().oneOfEach(2).data() << none;
        row("no settings") << settings().data() << none;
        // The name alone is no match: the integer is passed over and the string of the same name
        // after it is found.
        row("the theme's name on an integer")
            << settings().integer(kTheme).string(kTheme, "ocean").data() << named("ocean");
        // One name is a byte longer than the theme's and the other a byte shorter, so comparing
        // only the common part would wrongly match.
        row("a name that only begins as the theme's")
            << settings().string(kTheme + "s", "x").string(kTheme.chopped(1), "y").data() << none;
        // oneOfEach() wrote four settings, so a count of 4 leaves the theme, the fifth, outside
        // what the header declares.
        row("a count that stops before the theme")
            << settings().oneOfEach(3).string(kTheme, "ocean").data(4) << none;
        // Too high a count is no error in itself: the theme is reached before the data runs out.
        row("a count of 2^32 - 1 with the theme in the data")
            << settings().oneOfEach(3).string(kTheme, "ocean").data(0xffffffff) << named("ocean");
        row("a count of 2^32 - 1 without the theme")
            << settings().oneOfEach(3).data(0xffffffff) << none;
        row("a count of 2^31 without the theme")
            << settings().oneOfEach(3).data(0x80000000) << none;
        // Lengths that break careless arithmetic. In 32 bits, 0xffffffff rounded up to a multiple
        // of four wraps to 0, and 0xfffffffc and 0xfffffff8 act as -4 and -8 when added to a
        // position. 0x80000000 is negative as a signed int, 0x7ffffffc is the largest multiple of
        // four that is not, and 0x10000 is merely longer than the data.
        for (const quint32 length :
             {0xffffffffu, 0xfffffffcu, 0xfffffff8u, 0x80000000u, 0x7ffffffcu, 0x10000u}) {
            const QByteArray claiming = "claiming " + QByteArray::number(length) + " bytes";
            row("a string " + claiming + " before the theme")
                << settings()
                       .oneOfEach(4)
                       .claimedString("Net/ThemeName", length, "Adwaita")
                       .string(kTheme, "ocean")
                       .data()
                << none;
            row("the theme " + claiming)
                << settings().claimedString(kTheme, length, "ocean").oneOfEach(5).data() << none;
        }
        // Rounded up to a multiple of four, 65535 becomes 65536, which wraps to 0 in 16 bits; the
        // name would then seem to take no room.
        row("a name claiming 65535 bytes before the theme")
            << settings().claimedName(0xffff, "Net/ThemeName").string(kTheme, "ocean").data()
            << none;
        // The size of an unknown type's value cannot be known, so nothing after it can be located,
        // not even a theme that is itself well formed.
        row("a setting of an unknown type before the theme")
            << settings().ofType(3, "Net/Future").string(kTheme, "ocean").data() << none;
        row("a setting of type 255 before the theme")
            << settings().ofType(255, "Net/Future").string(kTheme, "ocean").data() << none;
    }
    QByteArray otherOrder = Settings().string(kTheme, "ocean").data();
    otherOrder[0] = 2;
    QTest::newRow("a byte order that is neither") << otherOrder << none;
    QTest::newRow("empty data") << QByteArray() << none;
    QTest::newRow("the byte order alone") << QByteArray(1, '\0') << none;
    // The count occupies bytes 8 to 11, so ten bytes hold only half of it.
    QTest::newRow("a header cut in its count") << Settings().data(1).left(10) << none;
}

void XSettingsTest::theThemeIsFoundOnlyInWellFormedData()
{
    QFETCH(QByteArray, data);
    QFETCH(std::optional<QString>, theme);
    QCOMPARE(shown(themeIn(data)), shown(theme));
}

void XSettingsTest::dataCutBeforeTheThemesEndNamesNoTheme_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("little-endian")
        << Settings().oneOfEach(1).string(kTheme, "freedesktop").oneOfEach(2).data();
    QTest::newRow("big-endian")
        << Settings(true).oneOfEach(1).string(kTheme, "freedesktop").oneOfEach(2).data();
}

// A property read while its manager rewrites it, or written short on purpose: every cut before
// the theme's last byte must name no theme, rather than a part of one.
void XSettingsTest::dataCutBeforeTheThemesEndNamesNoTheme()
{
    QFETCH(QByteArray, data);
    // The end excludes the padding. Here the value starts at byte 172 and ends at 183: cuts up to
    // 182 name no theme, while 183 already names it, though its padding byte and the later
    // settings are gone.
    const qsizetype themeEnd = data.indexOf("freedesktop") + qsizetype(strlen("freedesktop"));
    // Runs up to and including the full size, so the uncut data is checked as well.
    for (qsizetype length = 0; length <= data.size(); ++length) {
        const std::optional<QString> expected
            = length < themeEnd ? std::nullopt : std::optional<QString>("freedesktop");
        QVERIFY2(themeIn(data.left(length)) == expected,
                 qPrintable(QStringLiteral("cut after %1 bytes: %2")
                                .arg(length)
                                .arg(shown(themeIn(data.left(length))))));
    }
}

// Whatever another program writes, the reading returns soon and stays within the data; run in
// the sanitizer build, any byte read outside it fails the test.
void XSettingsTest::damagedDataIsReadWithinItsBounds()
{
    bool given = false;
    // An unset variable, or one that is not a number, leaves given false and selects the fixed
    // seed, so ordinary runs all do the same damage.
    quint64 seed = qEnvironmentVariable("BRIMTIDE_SEED").toULongLong(&given);
    if (!given)
        seed = 20261212;
    QRandomGenerator random(seed);
    // The byte order is kept beside each block because damage may overwrite the byte that states
    // it, and later words must still be written in the block's own order.
    QList<std::pair<bool, QByteArray>> intact;
    for (const bool bigEndian : {false, true}) {
        for (int round = 0; round < 8; ++round)
            intact.append({bigEndian,
                           Settings(bigEndian)
                               .oneOfEach(round)
                               .string(kTheme, "ocean")
                               .oneOfEach(round + 1)
                               .data()});
    }
    constexpr std::array<quint32, 8> extremes
        = {0, 1, 0xffff, 0x7fffffff, 0x80000000, 0xfffffff8, 0xfffffffc, 0xffffffff};
    for (int round = 0; round < 20000; ++round) {
        // Takes a copy, so the damage of one round never carries over into the next.
        auto [bigEndian, data] = intact[random.bounded(int(intact.size()))];
        // Does one to three damages. The check for empty data matters because a truncation may
        // leave nothing, and the random positions below need a size above zero.
        for (int damage = 1 + random.bounded(3); damage > 0 && !data.isEmpty(); --damage) {
            const int size = int(data.size());
            switch (random.bounded(4)) {
            case 0:
                data[random.bounded(size)] = char(random.bounded(256));
                break;
            case 1: { // a count or a length: a word on the four-byte grid set to an extreme
                if (size < 4)
                    break;
                const quint32 value = extremes[random.bounded(int(extremes.size()))];
                // Picks among whole words only: with 10 bytes, size / 4 is 2, so the offset is 0
                // or 4 and the write ends by byte 8.
                char *at = data.data() + 4 * random.bounded(size / 4);
                if (bigEndian)
                    qToBigEndian(value, at);
                else
                    qToLittleEndian(value, at);
                break;
            }
            case 2:
                data.truncate(random.bounded(size));
                break;
            default: // bytes inserted anywhere
                // Inserts one to eight bytes; unless they are four or eight, everything after them
                // moves off the four-byte grid.
                data.insert(random.bounded(size), QByteArray(random.bounded(1, 9), '\xff'));
            }
        }
        const std::optional<QString> theme = themeIn(data);
        // Damage may spare the theme, alter it or lose it, so no particular result can be
        // expected. What holds regardless is that text decoded from UTF-8 has no more UTF-16 units
        // than it had bytes, so a longer theme cannot have come from the data.
        QVERIFY2(
            !theme || theme->size() <= data.size(),
            qPrintable(QStringLiteral("seed %1 (BRIMTIDE_SEED), round %2").arg(seed).arg(round)));
    }
}

// No application object is created: these tests only handle bytes and need neither an event loop
// nor a display.
QTEST_APPLESS_MAIN(XSettingsTest)
#include "tst_xsettings.moc"
