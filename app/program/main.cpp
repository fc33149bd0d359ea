// QVRUtility: the settings utility's windowed program.
#include "app/program/qvr_utility.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    qvr::program::CQVRUtility utility(argc, argv);
    if (utility.InitInstance())
        QApplication::exec();
    return utility.ExitInstance();
}
