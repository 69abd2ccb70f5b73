// Writes the table of the program's windows that the process-level tests find their way by: each
// window's caption and client size, and each named control's texts and rectangle in the window,
// as the program lays them out. The tests scale a rectangle by the width of the window they see,
// so the table holds for any font and scale factor.
//   window_table PYTHON_MODULE SHELL_FILE
// writes the table as a Python module (WINDOWS) and as shell variables (caption_FORM,
// width_FORM, place_FORM_CONTROL="left top width height").
#include "support/captionink.h"
#include "support/gamefixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A shell word that stands for \a text as it is.
QByteArray shellQuoted(const QString &text)
{
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

bool write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(contents) == contents.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 3)
        return 2;
    fake::GameFixture game;
    game.setUp();
    auto &windows = game.program->windows();
    const QList<QWidget *> forms = {windows.form1(), windows.form3(), windows.form4()};

    QJsonObject table;
    QByteArray shell = "# The program's windows as it lays them out, made by window_table.\n";
    for (QWidget *form : forms) {
        const QByteArray formName = form->objectName().toLatin1();
        QJsonObject controls;
        for (QWidget *control : form->findChildren<QWidget *>()) {
            if (control->objectName().isEmpty()
                || control->objectName().startsWith(QLatin1String("qt_")))
                continue;
            const QRect place(control->mapTo(form, QPoint(0, 0)), control->size());
            controls[control->objectName()] = QJsonObject{
                {"text", fake::captionOf(control)},
                {"name", control->accessibleName()},
                {"description", control->accessibleDescription()},
                {"place", QJsonArray{place.x(), place.y(), place.width(), place.height()}},
            };
            shell += "place_" + formName + '_' + control->objectName().toLatin1() + "='"
                + QByteArray::number(place.x()) + ' ' + QByteArray::number(place.y()) + ' '
                + QByteArray::number(place.width()) + ' ' + QByteArray::number(place.height())
                + "'\n";
        }
        table[form->objectName()] = QJsonObject{
            {"caption", form->windowTitle()},
            {"width", form->width()},
            {"height", form->height()},
            {"controls", controls},
        };
        shell += "caption_" + formName + '=' + shellQuoted(form->windowTitle()) + '\n';
        shell += "width_" + formName + '=' + QByteArray::number(form->width()) + '\n';
    }
    // A JSON object of strings, numbers and arrays reads as a Python literal.
    const QByteArray module = "# The program's windows as it lays them out, made by window_table.\n"
                              "WINDOWS = "
        + QJsonDocument(table).toJson(QJsonDocument::Indented);
    game.tearDown();
    return write(QString::fromLocal8Bit(argv[1]), module)
            && write(QString::fromLocal8Bit(argv[2]), shell)
        ? 0
        : 1;
}
