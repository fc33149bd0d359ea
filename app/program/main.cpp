// QVRUtility: the settings utility's windowed program.
#include "app/program/qvr_utility.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

namespace {

// Printed verbatim to stdout for --help.
constexpr char kUsage[] =
    "usage: QVRUtility [-pTYPE,NAME[,SPEED,PARITY,DATABITS] | -mFFILE]\n"
    "\n"
    "Sets up a QV-R customer display in a window: choose the port the display is reached through,\n"
    "then store pictures, set up the slideshow and the background frame, set the memory switches,\n"
    "back the display up and restore it, and check it.\n"
    "\n"
    "  -pTYPE,NAME[,SPEED,PARITY,DATABITS]\n"
    "             start on this port: TYPE is COM, LPT, USB, NET or BT, NAME the port name (COM3),\n"
    "             the address for NET, the USB identification for USB, the device address for BT;\n"
    "             a serial port may add its speed, parity (0 none, 1 odd, 2 even) and data bits.\n"
    "             When the display answers there, the port dialog is not shown\n"
    "  -mFFILE    file mode: no display and no port; the pages' settings are saved into FILE,\n"
    "             which qvrctl apply plays to a display later\n"
    "  --help     print this text and end\n"
    "  --version  print the program's version and end\n"
    "\n"
    "The program runs for an administrator (root, or a member of the group sudo or wheel) and once\n"
    "per display model: a second start brings the running one to the front.\n";

} // namespace

int main(int argc, char **argv)
{
    // Answered before Qt starts, so that they need no display server.
    for (int i = 1; i < argc; ++i) {
        // Only exact matches count, so for example "--help=x" or "-h" is passed on to Qt and the
        // utility.
        const std::string_view argument = argv[i];
        if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            // QVR_VERSION is inserted with %s, so the build must define it as a string literal.
            std::printf("QVRUtility (QV-R Utility) %s\n", QVR_VERSION);
            return 0;
        }
    }
    // QApplication is created first and may remove its own options from argc and argv before the
    // utility reads them.
    QApplication application(argc, argv);
    qvr::program::CQVRUtility utility(argc, argv);
    // The event loop runs only when InitInstance succeeds, and the loop's own return value is
    // discarded.
    if (utility.InitInstance())
        QApplication::exec();
    // The exit code comes from ExitInstance whether or not the event loop ran.
    return utility.ExitInstance();
}
