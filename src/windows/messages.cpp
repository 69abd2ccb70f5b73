/*
 * Supplies the fixed texts of the message buttons and the one box that shows them. Windows
 * connects each button to a text function and hands the result to showMessage().
 */
#include "messages.h"

#include "identity.h"

#include <QMessageBox>

namespace windows {

namespace messages {

QString rules()
{
    return QStringLiteral(
        "When the beep goes off, or your selected wav file, drink One shot of beer "
        "for you desired time!");
}

QString help()
{
    return QStringLiteral(
        "If the wav files dont work, please move them to the c:/ directory.  Brimtide default "
        "beep sound is also dependant on your control panel settings, under sound/default.  "
        "Whatever your default is set as, will be the beep sound.");
}

QString contact()
{
    const QString text = QStringLiteral(
        "Please Email Me At %1 with bugs and the longest you ever lasted.  I will keep the "
        "longest lasters posted on my websight at %2");
    // Both values go in with a single arg() call, so a percent sign inside the address isn't taken
    // for the second placeholder.
    return text.arg(QString::fromUtf8(identity::contactAddress),
                    QString::fromUtf8(identity::homepage));
}

QString credits()
{
    return QStringLiteral(
        "Tavel Droom (Main Developer)    Wendo Skarl (Secondary Developer)/(Beta Tester)");
}

QString verify()
{
    return QStringLiteral("Not Done YEt");
}

} // namespace messages

QMessageBox *showMessage(QWidget *parent, const QString &text)
{
    // The parent owns the box, and Windows::endProgram() finds boxes left open by searching the
    // main window's children.
    auto box = new QMessageBox(QMessageBox::NoIcon, QString::fromUtf8(identity::productName), text,
                               QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself once closed, so a caller must not keep the returned pointer past
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

} // namespace windows
