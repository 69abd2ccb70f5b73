// The three windows as they come up: controls, captions that fit, order, borders, lifetimes.
#include "support/captionink.h"
#include "support/gamefixture.h"
#include "support/partcontrols.h"

#include "platform/longtimetext.h"
#include "windows/windows.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using fake::GameFixture;

namespace {

// A window of the running program by its name, created if need be.
QWidget *windowNamed(GameFixture &game, const QString &name)
{
    auto &windows = game.program->windows();
    if (name == QLatin1String("Form3"))
        return windows.form3();
    if (name == QLatin1String("Form4"))
        return windows.form4();
    return windows.form1();
}

QWidget *controlOf(GameFixture &game, const fake::PartControl &control)
{
    return windowNamed(game, QString::fromLatin1(control.window))
        ->findChild<QWidget *>(QString::fromLatin1(control.name));
}

// A rectangle in twips at \a scale times 15 twips to a pixel, its edges rounded.
QRect pixels(int left, int top, int width, int height, double scale)
{
    const auto at = [scale](int twips) { return int(std::lround(twips * scale / 15.0)); };
    return QRect(QPoint(at(left), at(top)), QPoint(at(left + width) - 1, at(top + height) - 1));
}

QList<QWidget *> captionedControls(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (!child->objectName().isEmpty())
            controls.append(child);
    }
    return controls;
}

// The named controls of a window that paint, from the moment it is made.
class PaintLog : public QObject
{
public:
    explicit PaintLog(QWidget *window)
    {
        for (QWidget *control : captionedControls(window))
            control->installEventFilter(this);
    }
    QStringList painted() const
    {
        QStringList names(m_painted.begin(), m_painted.end());
        names.sort();
        return names;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted.insert(watched->objectName());
        return false;
    }

private:
    QSet<QString> m_painted;
};

} // namespace

class WindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { game.setUp(); }
    void cleanup()
    {
        game.tearDown();
        QApplication::setFont(m_defaultFont);
    }

    void theMainWindowStartsInItsInitialState();
    void theCountersAreBoldAndRed();
    void everyCaptionFitsItsControl_data();
    void everyCaptionFitsItsControl();
    void everyCaptionIsTheDefinitions_data();
    void everyCaptionIsTheDefinitions();
    void everyRectangleIsTheDefinitionsAtTheBaseScale();
    void aLargerFontGrowsEveryRectangleAlike();
    void tabOrderFollowsTheGameFlow();
    void bordersMatchEachWindowsRole();
    void referringToTheMiniBarCreatesItHidden();
    void closingAWindowDestroysItAndTheNextOneIsFresh();
    void aCountingSecondRepaintsOnlyWhatChanges_data();
    void aCountingSecondRepaintsOnlyWhatChanges();

private:
    GameFixture game;
    QFont m_defaultFont = QApplication::font();
};

void WindowsTest::theMainWindowStartsInItsInitialState()
{
    auto &f = game.form1();
    QVERIFY(f.isVisible());
    QCOMPARE(f.windowTitle(), QStringLiteral("  Brimtide Release 1.13"));
    QCOMPARE(game.minutes(), QStringLiteral("60"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("60"));
    QCOMPARE(f.Label5->text(), QStringLiteral("TIME"));
    QVERIFY(f.Option1->isChecked());
    QVERIFY(f.Option5->isChecked());
    QVERIFY(!f.Text1->isVisible());
    QVERIFY(f.Text1->text().isEmpty());
    QVERIFY(!game.running());
    QVERIFY(f.Timer2->isEnabled());
    QCOMPARE(f.Timer1->interval(), 1000);
    QCOMPARE(f.Timer2->interval(), 1000);
    QVERIFY(!game.program->windows().existingForm3());
    QVERIFY(!game.program->windows().existingForm4());

    const QStringList names
        = {"Frame1",   "Option1",  "Option2",  "Option3",   "Option4",   "Option8",  "Text1",
           "Frame2",   "Option5",  "Option6",  "Option7",   "Label1",    "Label2",   "Label3",
           "Label4",   "Label5",   "Command1", "Command2",  "Command3",  "Command4", "Command5",
           "Command7", "Command8", "Command9", "Command10", "Command11", "Timer1",   "Timer2"};
    for (const QString &name : names)
        QVERIFY2(f.findChild<QObject *>(name), qPrintable(name));
    QCOMPARE(f.Option3->parent(), f.Frame1);
    QCOMPARE(f.Text1->parent(), f.Frame1);
    QCOMPARE(f.Option7->parent(), f.Frame2);

    // On screen, top to bottom: the fifteen, the thirty, the hour, the ninety, the custom game.
    QVERIFY(f.Option3->y() < f.Option2->y() && f.Option2->y() < f.Option1->y()
            && f.Option1->y() < f.Option4->y() && f.Option4->y() < f.Option8->y()
            && f.Option8->y() < f.Text1->y());
}

void WindowsTest::theCountersAreBoldAndRed()
{
    game.wait(1);
    game.program->windows().form3();
    for (QLabel *counter : {game.form1().Label3, game.form1().Label4, game.miniBar()->Label3,
                            game.miniBar()->Label4}) {
        QVERIFY(counter->font().bold());
        QCOMPARE(counter->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(counter->alignment(), Qt::AlignCenter);
        QVERIFY(counter->font().pointSizeF() > game.form1().Label1->font().pointSizeF());
    }
    QCOMPARE(game.form1().Label5->alignment(), Qt::AlignCenter);
}

void WindowsTest::everyCaptionFitsItsControl_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::newRow("DejaVu Sans 9") << "DejaVu Sans" << 9.0;
    QTest::newRow("DejaVu Sans 10") << "DejaVu Sans" << 10.0;
    QTest::newRow("Cantarell 11 (GNOME)") << "Cantarell" << 11.0;
    QTest::newRow("DejaVu Sans 14") << "DejaVu Sans" << 14.0;
}

// The geometry was drawn for a smaller font than any Debian desktop uses; the windows grow
// with the font instead of cutting captions off. Whether a caption is whole is judged by the
// pixels the control paints, against the same control given room to spare.
void WindowsTest::everyCaptionFitsItsControl()
{
    QFETCH(QString, family);
    QFETCH(double, points);
    QFont font(family);
    font.setPointSizeF(points);
    QCOMPARE(QFontInfo(font).family(), family); // the set-up installs the fonts measured here
    game.tearDown();
    QApplication::setFont(font);
    game.setUp();
    game.wait(1.5); // the clock shows the time of day

    auto &windows = game.program->windows();
    for (QWidget *window :
         {static_cast<QWidget *>(windows.form1()), static_cast<QWidget *>(windows.form3()),
          static_cast<QWidget *>(windows.form4())}) {
        for (QWidget *control : captionedControls(window)) {
            // The custom minutes box holds what the user types: a few digits.
            const QString caption = qobject_cast<QLineEdit *>(control) ? QStringLiteral("9999")
                                                                       : fake::captionOf(control);
            const QString what = window->objectName() + "." + control->objectName();
            const double shown = fake::captionShown(control, caption);
#ifdef Q_OS_WIN
            // GDI draws a frame's line beside its title on another fraction of a pixel once the
            // frame is wider, at a scale of 1.5: there a share above 1 is a title drawn whole too.
            const bool moreInkInPlace
                = qobject_cast<QGroupBox *>(control) && control->devicePixelRatioF() == 1.5;
#else
            const bool moreInkInPlace = false;
#endif
            QVERIFY2(moreInkInPlace ? shown >= 1.0 : shown == 1.0,
                     qPrintable(what + QStringLiteral(": %1").arg(shown)));
            QVERIFY2(window->rect().contains(control->geometry())
                         || control->parentWidget() != window,
                     qPrintable(control->objectName()));
        }
    }
    // The clock has room for the widest times of day the locale writes.
    for (const QTime &time : {QTime(20, 58, 58), QTime(8, 58, 58), QTime(0, 0, 0)}) {
        const QString text = platform::longTimeText(time);
        QVERIFY2(fake::captionShown(windows.form1()->Label5, text) == 1.0, qPrintable(text));
    }
    // None of these fonts fits the geometry as drawn: the main window really grew beyond its
    // 3990 twips, 266 pixels, of width.
    QVERIFY2(windows.form1()->width() > 266, qPrintable(QString::number(windows.form1()->width())));
}

void WindowsTest::everyCaptionIsTheDefinitions_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control"); // empty for the window's own caption
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("caption");
    for (const fake::PartWindow &w : fake::kPartWindows)
        QTest::addRow("%s", w.name) << w.name << QString() << QString() << w.caption;
    for (const fake::PartControl &c : fake::kPartControls)
        QTest::addRow("%s.%s", c.window, c.name) << c.window << c.name << c.container << c.caption;
}

// Every caption exactly as the windows' definition writes it, blanks and all, and every control
// in its container.
void WindowsTest::everyCaptionIsTheDefinitions()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, container);
    QFETCH(QString, caption);
    QWidget *w = windowNamed(game, window);
    if (control.isEmpty()) {
        QCOMPARE(w->windowTitle(), caption);
        // Nothing on the window that the definition lacks.
        for (QWidget *child : captionedControls(w)) {
            const bool defined
                = std::any_of(fake::kPartControls.begin(), fake::kPartControls.end(),
                              [&](const fake::PartControl &c) {
                                  return window == QLatin1String(c.window)
                                      && child->objectName() == QLatin1String(c.name);
                              });
            QVERIFY2(defined, qPrintable(child->objectName()));
        }
        return;
    }
    QWidget *c = w->findChild<QWidget *>(control);
    QVERIFY(c);
    QCOMPARE(fake::captionOf(c), caption);
    QCOMPARE(c->parentWidget()->objectName(), container);
}

// With a font small enough for the geometry as drawn, every place and size is the definition's,
// at 15 twips to a pixel.
void WindowsTest::everyRectangleIsTheDefinitionsAtTheBaseScale()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(6);
    game.tearDown();
    QApplication::setFont(font);
    game.setUp();
    for (const fake::PartWindow &w : fake::kPartWindows) {
        QWidget *window = windowNamed(game, QString::fromLatin1(w.name));
        QCOMPARE(window->size(), pixels(0, 0, w.width, w.height, 1.0).size());
    }
    for (const fake::PartControl &c : fake::kPartControls) {
        QWidget *control = controlOf(game, c);
        QVERIFY2(control->geometry() == pixels(c.left, c.top, c.width, c.height, 1.0),
                 qPrintable(QStringLiteral("%1.%2").arg(c.window, c.name)));
    }
}

// A desktop font that needs more room scales the whole drawing by one factor: every rectangle
// grows alike, and no two controls come to overlap more than the definition has them overlap.
void WindowsTest::aLargerFontGrowsEveryRectangleAlike()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(14);
    game.tearDown();
    QApplication::setFont(font);
    game.setUp();
    // Each window's factor, as its width shows it against its width in twips.
    QHash<QString, double> scales;
    for (const fake::PartWindow &w : fake::kPartWindows)
        scales[w.name] = windowNamed(game, QString::fromLatin1(w.name))->width() * 15.0 / w.width;
    QVERIFY(scales["Form1"] > 1.2);
    const auto near = [](const QRect &a, const QRect &b) {
        return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1
            && std::abs(a.right() - b.right()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
    };
    for (const fake::PartWindow &w : fake::kPartWindows) {
        QWidget *window = windowNamed(game, QString::fromLatin1(w.name));
        QVERIFY2(near(window->rect(), pixels(0, 0, w.width, w.height, scales[w.name])), w.name);
    }
    for (const fake::PartControl &c : fake::kPartControls) {
        const double scale = scales[c.window];
        const QString what = QStringLiteral("%1.%2").arg(c.window, c.name);
        QVERIFY2(
            near(controlOf(game, c)->geometry(), pixels(c.left, c.top, c.width, c.height, scale)),
            qPrintable(what));
        for (const fake::PartControl &o : fake::kPartControls) {
            if (&o == &c || qstrcmp(o.window, c.window) || qstrcmp(o.container, c.container))
                continue;
            // The overlap in pixels may be the definition's, scaled, and a pixel of rounding.
            const QRect drawn = QRect(c.left, c.top, c.width, c.height)
                                    .intersected(QRect(o.left, o.top, o.width, o.height));
            const QRect shown
                = controlOf(game, c)->geometry().intersected(controlOf(game, o)->geometry());
            const int allowedWidth
                = drawn.isEmpty() ? 1 : int(std::ceil(drawn.width() * scale / 15)) + 1;
            const int allowedHeight
                = drawn.isEmpty() ? 1 : int(std::ceil(drawn.height() * scale / 15)) + 1;
            QVERIFY2(shown.isEmpty()
                         || (drawn.isEmpty() ? std::min(shown.width(), shown.height()) <= 1
                                             : shown.width() <= allowedWidth
                                     && shown.height() <= allowedHeight),
                     qPrintable(what + " overlaps " + QString::fromLatin1(o.name)));
        }
    }
}

void WindowsTest::tabOrderFollowsTheGameFlow()
{
    auto &f = game.form1();
    game.click(f.Option8); // shows the custom minutes box, which takes the focus too
    QStringList order;
    QWidget *w = f.Option1;
    do {
        // An option button of a group is a stop in its group's turn: Qt gives Tab focus to the
        // one that had the focus last, and takes it from the others, once the window is active.
        const bool option = qobject_cast<QRadioButton *>(w) && w->focusPolicy() != Qt::NoFocus;
        if (option || (w->focusPolicy() & Qt::TabFocus))
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != f.Option1);
    QCOMPARE(order, fake::mainWindowTabOrder());

    for (QPushButton *button : f.findChildren<QPushButton *>()) {
        QVERIFY(!button->isDefault() && !button->autoDefault());
        QVERIFY(!button->text().contains(QLatin1Char('&')));
    }
}

void WindowsTest::bordersMatchEachWindowsRole()
{
    auto &windows = game.program->windows();
    const Qt::WindowFlags main = windows.form1()->windowFlags();
    QCOMPARE(main & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(main & Qt::WindowCloseButtonHint);
    QVERIFY(!(main & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(windows.form1()->minimumSize(), windows.form1()->maximumSize());

    const Qt::WindowFlags mini = windows.form3()->windowFlags();
    QCOMPARE(mini & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(mini & Qt::WindowCloseButtonHint);
    QVERIFY(!(mini & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(windows.form3()->minimumSize(), windows.form3()->maximumSize());
    QCOMPARE(windows.form3()->windowTitle(), QStringLiteral("    Brimtide"));

    windows::Form4 *sound = windows.form4();
    QCOMPARE(sound->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(sound->minimumSize() != sound->maximumSize());
    QCOMPARE(sound->windowTitle(), QStringLiteral("Form4"));
    QCOMPARE(sound->Option1->text(), QStringLiteral("Use Sound"));
    QVERIFY(!sound->Option1->isChecked());
}

void WindowsTest::referringToTheMiniBarCreatesItHidden()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(3);
    windows::Form3 *mini = game.miniBar();
    QVERIFY(mini);
    QVERIFY(!mini->isVisible());
    QCOMPARE(mini->Label3->text(), QStringLiteral("60"));
    QCOMPARE(mini->Label4->text(), QStringLiteral("57"));
    QCOMPARE(mini->Label1->text(), QStringLiteral("Min:"));
    QCOMPARE(mini->Label2->text(), QStringLiteral("Sec:"));
    QCOMPARE(mini->Command1->text(), QStringLiteral("Full"));
}

void WindowsTest::closingAWindowDestroysItAndTheNextOneIsFresh()
{
    auto &windows = game.program->windows();
    QPointer<windows::Form3> first = windows.form3();
    first->Label3->setText(QStringLiteral("12"));
    first->close();
    QVERIFY(!windows.existingForm3());
    QTRY_VERIFY(!first);
    QCOMPARE(windows.form3()->Label3->text(), QStringLiteral("60"));
    QVERIFY(!windows.form3()->isVisible());

    QPointer<windows::Form4> sound = windows.form4();
    sound->Option1->setChecked(true);
    sound->close();
    QVERIFY(!windows.existingForm4());
    QTRY_VERIFY(!sound);
    QVERIFY(!windows.form4()->Option1->isChecked());
}

void WindowsTest::aCountingSecondRepaintsOnlyWhatChanges_data()
{
    QTest::addColumn<bool>("miniBar");
    QTest::addColumn<QStringList>("changing");
    QTest::newRow("main window") << false << QStringList{"Label4", "Label5"};
    QTest::newRow("mini-bar") << true << QStringList{"Label4"};
}

// While a game runs, the seconds counter and the clock change every second, all evening long.
// The captions and buttons they overlap by a pixel of the twips' rounding are not repainted
// with them.
void WindowsTest::aCountingSecondRepaintsOnlyWhatChanges()
{
    QFETCH(bool, miniBar);
    QFETCH(QStringList, changing);
    auto &f = game.form1();
    game.click(f.Command1);
    if (miniBar)
        game.click(f.Command4);
    QWidget *window = miniBar ? static_cast<QWidget *>(game.miniBar()) : &f;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    game.wait(1.5); // the clock shows the time of day
    QCoreApplication::processEvents();

    PaintLog log(window);
    game.wait(1);
    QCoreApplication::processEvents();
    QCOMPARE(log.painted(), changing);
}

QTEST_MAIN(WindowsTest)
#include "tst_windows.moc"
