// The sound window: one option that changes nothing.
#pragma once

#include <QWidget>

class QRadioButton;

namespace windows {

class Form4 : public QWidget
{
    Q_OBJECT

public:
    explicit Form4(QWidget *parent = nullptr);

    QRadioButton *Option1; // "Use Sound": nothing reads it

Q_SIGNALS:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace windows
