// Brimtide: a timer for a drinking game played in minutes.
#include "app/program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    return app::run(application);
}
