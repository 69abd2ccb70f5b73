// Counter text to number and back: the only arithmetic the game does.
#include "platform/numbertext.h"

#include <QLocale>
#include <QtTest>

#include <cmath>
#include <limits>

// Checks platform::toNumber() and platform::toText() from tables. Each row carries a locale, which
// the test makes the default before the call, because both functions are given the text or value
// alone and follow the default locale; cleanup() puts the C locale back after each row. The last
// test chains the two: what toText() writes in a locale, toNumber() must accept in the same one.
class NumberTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void toNumber_data();
    void toNumber();
    void toText_data();
    void toText();
    void everyWrittenValueReadsBack_data();
    void everyWrittenValueReadsBack();
};

void NumberTextTest::toNumber_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    // Filler where converts is false: there is then no number to compare it with.
    QTest::addColumn<double>("value");

    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    QTest::newRow("plain") << us << "59" << true << 59.0;
    QTest::newRow("blanks around") << us << "  7 " << true << 7.0;
    QTest::newRow("tab before") << us << "\t7" << true << 7.0;
    QTest::newRow("sign") << us << "-3" << true << -3.0;
    QTest::newRow("plus sign") << us << "+3" << true << 3.0;
    QTest::newRow("double zero") << us << "00" << true << 0.0;
    QTest::newRow("US decimal point") << us << "2.5" << true << 2.5;
    QTest::newRow("German decimal comma") << de << "2,5" << true << 2.5;
    // The point is the German group separator, so this must be read neither as 25 nor as 2.5.
    QTest::newRow("German reads a point as no number") << de << "2.5" << false << 0.0;
    QTest::newRow("exponent") << us << "1e2" << true << 100.0;
    // 2^53, up to which a double holds each whole number exactly; the limit itself is accepted.
    QTest::newRow("largest exact count") << us << "9007199254740992" << true << 9007199254740992.0;
    // The next double after 2^53. The odd number between them would not do here, as it rounds to
    // 2^53 when read as a double.
    QTest::newRow("beyond exact counting") << us << "9007199254740994" << false << 0.0;
    // Finite, yet refused: the bound is 2^53, not the largest double.
    QTest::newRow("largest double") << us << "1e308" << false << 0.0;
    QTest::newRow("negative beyond exact counting") << us << "-1e20" << false << 0.0;
    QTest::newRow("Arabic-Indic digits")
        << QLocale(QLocale::Arabic, QLocale::Egypt) << QString::fromUtf8("٥٩") << true << 59.0;
    QTest::newRow("empty") << us << "" << false << 0.0;
    QTest::newRow("blanks only") << us << "   " << false << 0.0;
    QTest::newRow("letters") << us << "abc" << false << 0.0;
    QTest::newRow("number then letters") << us << "5x" << false << 0.0;
    QTest::newRow("overflow") << us << "1e309" << false << 0.0;
    QTest::newRow("infinity") << us << "inf" << false << 0.0;
    QTest::newRow("not a number") << us << "nan" << false << 0.0;
    // Blanks and a tab around a number are skipped, but this character is not.
    QTest::newRow("control character") << us << QString(QChar(7)) + "5" << false << 0.0;
}

void NumberTextTest::toNumber()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(double, value);
    QLocale::setDefault(locale);
    const auto number = platform::toNumber(text);
    QCOMPARE(number.has_value(), converts);
    // The check above has returned on a mismatch, so the optional holds a value whenever it is
    // dereferenced here.
    if (converts)
        QCOMPARE(*number, value);
}

void NumberTextTest::toText_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale ar(QLocale::Arabic, QLocale::Egypt);
    QTest::newRow("whole") << us << 59.0 << "59";
    QTest::newRow("zero") << us << 0.0 << "0";
    // The sign must go: in tests/tst_session.cpp a typed -0 runs on where 0 ends the game.
    QTest::newRow("negative zero is the one zero") << us << -0.0 << "0";
    QTest::newRow("negative") << us << -1.0 << "-1";
    QTest::newRow("no US group separator") << us << 1499.0 << "1499";
    QTest::newRow("no German group separator") << de << 1499.0 << "1499";
    QTest::newRow("ASCII digits in Arabic too") << ar << 59.0 << "59";
    QTest::newRow("US fraction") << us << 1.5 << "1.5";
    QTest::newRow("German fraction") << de << 1.5 << "1,5";
    // In binary floating point 2.3 - 1 comes out as 1.2999999999999998.
    QTest::newRow("binary noise hidden") << us << 2.3 - 1 << "1.3";
    QTest::newRow("negative fraction") << us << -0.5 << "-0.5";
    // Written in full, without an exponent, although toNumber() refuses a number this large.
    QTest::newRow("huge whole") << us << 1e20 << "100000000000000000000";
}

void NumberTextTest::toText()
{
    QFETCH(QLocale, locale);
    QFETCH(double, value);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    QCOMPARE(platform::toText(value), text);
}

void NumberTextTest::everyWrittenValueReadsBack_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

// What the countdown writes, it must read again at the next minute.
void NumberTextTest::everyWrittenValueReadsBack()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    // The list stops at 2^53, because toText() writes larger values that toNumber() does not take
    // back.
    for (double value :
         {59.0, 0.0, -1.0, 1499.0, 1.5, -0.5, 0.1, 123456.25, 1e15 + 0.5, 9007199254740992.0}) {
        const QString text = platform::toText(value);
        const auto back = platform::toNumber(text);
        // Checked before *back is used, which needs a value; the message shows the text that was
        // refused.
        QVERIFY2(back.has_value(), qPrintable(text));
        QCOMPARE(*back, value);
    }
}

QTEST_APPLESS_MAIN(NumberTextTest)
#include "tst_numbertext.moc"
