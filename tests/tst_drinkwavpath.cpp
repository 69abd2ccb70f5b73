// Where "Drink WAV" finds its file on Linux: drink.wav in the user's home folder, whatever the
// environment says of it.
#include "platform/drinkwavpath.h"
#include "signals/sound_engine.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

class DrinkWavPathTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theDrinkWavLivesInTheHomeFolder_data();
    void theDrinkWavLivesInTheHomeFolder();
};

void DrinkWavPathTest::theDrinkWavLivesInTheHomeFolder_data()
{
    QTest::addColumn<bool>("homeSet");
    QTest::addColumn<QByteArray>("home");
    QTest::newRow("HOME set") << true << QByteArray("/home/someone");
    // Started from a service or a cron job without it: the user's own home all the same, not
    // the root folder.
    QTest::newRow("HOME unset") << false << QByteArray();
    QTest::newRow("HOME empty") << true << QByteArray();
}

void DrinkWavPathTest::theDrinkWavLivesInTheHomeFolder()
{
    QFETCH(bool, homeSet);
    QFETCH(QByteArray, home);
    // The game's own constant, fixed at start-up.
    QCOMPARE(Sound_Engine::DRINK_WAV_PATH, QDir::home().filePath(QStringLiteral("drink.wav")));
    const QByteArray before = qgetenv("HOME");
    const auto restore = qScopeGuard([&] { qputenv("HOME", before); });
    if (homeSet)
        qputenv("HOME", home);
    else
        qunsetenv("HOME");
    const passwd *user = getpwuid(getuid());
    QVERIFY(user && user->pw_dir && *user->pw_dir);
    const QString expected
        = home.isEmpty() ? QFile::decodeName(user->pw_dir) : QString::fromUtf8(home);
    QCOMPARE(platform::drinkWavPath(), QDir(expected).filePath(QStringLiteral("drink.wav")));
}

QTEST_GUILESS_MAIN(DrinkWavPathTest)
#include "tst_drinkwavpath.moc"
