// qvrctl: the command-line face of the settings utility.
#include "cli/archive_commands.h"
#include "cli/batch_commands.h"
#include "cli/cli_options.h"
#include "cli/device_commands.h"
#include "cli/msw_commands.h"
#include "cli/net_commands.h"
#include "cli/record_commands.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: qvrctl [--port TYPE,NAME[,SPEED,PARITY,DATABITS]] [--json] [--timeout MS] [--trace] COMMAND ...\n"
    "\n"
    "  ports [serial|parallel|usb|net|bt]   list the ports of a kind and the saved ports\n"
    "  identify                      probe the port (the display first, then through a printer)\n"
    "  info                          firmware, model, serial number, language\n"
    "  text [--newline] TEXT         show TEXT on the display\n"
    "  selftest                      start the display's self-test\n"
    "  slideshow run|stop            start or stop the slideshow\n"
    "  current-settings first|previous|next|last   show the display's own settings pages\n"
    "  images set KEY=FILE ...       replace the display's registered pictures with these\n"
    "  images add KEY=FILE ... | images delete KEY ... | images clear\n"
    "  slideshow set [--interval 1..51] [--autoplay on|off] FILE ...   replace the slideshow\n"
    "  frame set FILE | frame clear  replace or remove the background frame\n"
    "  msw list | msw get SWITCH ... | msw set SWITCH=BITS ...   memory switches (BITS: bit 8 first)\n"
    "  backup FILE | restore FILE    back the display up into a file, or play a backup file back\n"
    "  record FILE COMMAND ...       save a writing command as a version 1 settings file instead of sending it\n"
    "  apply FILE                    send a version 1 settings file, or restore a version 2 backup\n"
    "  net discover [--seconds N]    search the network for interfaces (broadcast to QVR_BROADCAST_ADDR)\n"
    "  net show ADDRESS              identity, TCP/IP, wireless, location and administrator of one interface\n"
    "  net set ADDRESS [--ip A] [--mask M] [--gateway G] [--mode N] [--password-file FILE]\n"
    "                                change the TCP/IP settings; what is left out keeps its value\n"
    "                                (password from the first line of FILE, else asked for)\n"
    "\n"
    "  --port TYPE,NAME[,SPEED,PARITY,DATABITS]\n"
    "                TYPE is COM, LPT, USB, NET or BT; NAME the port name (COM3), the address for NET,\n"
    "                the USB identification for USB, the device address for BT; without --port the\n"
    "                first saved port is used\n"
    "  --json        machine-readable output: one JSON object per command\n"
    "  --timeout MS  reply time-out (network requests round it up to whole seconds)\n"
    "  --trace       trace every byte on the wire to standard error (passwords are left out)\n";

} // namespace

int main(int argc, char **argv)
{
    using namespace qvr::cli;
    GlobalOptions options;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            options.port = args[++i];
        } else if (args[i] == "--trace") {
            options.trace = true;
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            char *end = nullptr;
            long ms = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || ms <= 0 || ms > 600000) {
                std::fputs(kUsage, stderr);
                return kExitUsage;
            }
            options.timeoutMs = static_cast<int>(ms);
        } else if (args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    if (options.trace)
        setenv("QVR_TRACE", "stderr", 1);
    if (i >= args.size()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::vector<std::string> rest(args.begin() + i + 1, args.end());
    if (args[i] == "net")
        return runNetCommand(rest, options);
    std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (args[i] == "msw" && (rest.empty() || rest[0] != "set"))
        return runMswQuery(rest, options);
    if (args[i] == "images" || args[i] == "frame" || isBatchCommand(words))
        return runBatchCommand(words, options);
    if (args[i] == "backup")
        return runBackupCommand(rest, options);
    if (args[i] == "restore")
        return runRestoreCommand(rest, options);
    if (isDeviceCommand(args[i]))
        return runDeviceCommand(args[i], rest, options);
    if (args[i] == "record")
        return runRecordCommand(rest, options);
    if (args[i] == "apply")
        return runApplyCommand(rest, options);
    std::fprintf(stderr, "qvrctl: unknown command '%s'\n", args[i].c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
