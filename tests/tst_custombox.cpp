// The custom minutes box is the only input the program has: whatever is pasted or typed into
// it, nothing crashes or hangs, and a value that converts counts down by exactly one a minute.
#include "support/gamefixture.h"

#include "model/gamemodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

using fake::GameFixture;

class CustomBoxTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        game.setUp();
    }
    void cleanup() { game.tearDown(); }

    void anythingPastedIsSafeAndNumbersCountDown_data();
    void anythingPastedIsSafeAndNumbersCountDown();

private:
    GameFixture game;
};

void CustomBoxTest::anythingPastedIsSafeAndNumbersCountDown_data()
{
    QTest::addColumn<QString>("pasted");

    QTest::newRow("100,000 digits") << QString(100000, QLatin1Char('7'));
    QTest::newRow("100,000 letters") << QString(100000, QLatin1Char('x'));
    QTest::newRow("control characters") << QString::fromUtf8("\x01\x02\x1b[31m5\x7f");
    QTest::newRow("tab and newline") << QStringLiteral("\t5\n");
    QTest::newRow("NUL inside") << QString::fromUtf16(u"4\u00002", 3);
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٥٩");
    QTest::newRow("right-to-left mark") << QString::fromUtf8("\u200f12");
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + QStringLiteral("3");
    QTest::newRow("emoji") << QString::fromUtf8("🍺3");
    QTest::newRow("1e308") << QStringLiteral("1e308");
    QTest::newRow("1e309") << QStringLiteral("1e309");
    QTest::newRow("-1e309") << QStringLiteral("-1e309");
    QTest::newRow("inf") << QStringLiteral("inf");
    QTest::newRow("nan") << QStringLiteral("nan");
    QTest::newRow("-0") << QStringLiteral("-0");
    QTest::newRow("largest exact count") << QStringLiteral("9007199254740992");
    QTest::newRow("tiny fraction") << QStringLiteral("0.000000000000001");
    QTest::newRow("many decimals") << QStringLiteral("2.12345678901234567890");
    QTest::newRow("exponent") << QStringLiteral("3e1");
    QTest::newRow("hexadecimal") << QStringLiteral("0x10");

    // Random bytes, read as the locale's 8-bit text would be.
    QRandomGenerator random(4242);
    for (int row = 0; row < 40; ++row) {
        QByteArray bytes(int(random.bounded(1, 200)), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        QTest::addRow("random bytes %d", row) << QString::fromLocal8Bit(bytes);
    }
}

void CustomBoxTest::anythingPastedIsSafeAndNumbersCountDown()
{
    QFETCH(QString, pasted);
    auto &f = game.form1();
    game.click(f.Option8);
    QGuiApplication::clipboard()->setText(pasted);
    f.Text1->setFocus();
    QTest::keyClick(f.Text1, Qt::Key_V, Qt::ControlModifier);
    const QString inBox = f.Text1->text();
    QVERIFY(!inBox.isEmpty());
    QCOMPARE(game.minutes(), inBox); // the box's text, verbatim

    game.click(f.Command1);
    game.wait(60);
    const auto once = model::lessOne(inBox);
    QCOMPARE(game.minutes(), once.value_or(inBox));
    game.wait(60);
    const auto twice = once ? model::lessOne(*once) : std::nullopt;
    QCOMPARE(game.minutes(), twice.value_or(inBox));
    if (once) {
        // Exactly one less each minute, to the 15 significant digits the counter shows.
        const double start = QLocale().toDouble(inBox.trimmed());
        QCOMPARE(QLocale().toDouble(game.minutes()),
                 QLocale().toDouble(QLocale::c().toString(start - 2, 'g', 15)));
    }
    // Every minute still called a drink, whatever the minutes read.
    QVERIFY(game.beepTimes().size() >= 10);
}

QTEST_MAIN(CustomBoxTest)
#include "tst_custombox.moc"
