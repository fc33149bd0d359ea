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

// Printed to standard output for --help and to standard error on each usage error that main finds.
const char kUsage[] =
    "usage: qvrctl [--port TYPE,NAME[,SPEED,PARITY,DATABITS][,direct|printer]] [--json] [--timeout MS] [--trace]\n"
    "              COMMAND ...\n"
    "\n"
    "  ports [serial|parallel|usb|net|bt]\n"
    "                                list the ports of a kind and the saved ports\n"
    "  identify                      probe the port (what answered there before first; on a new port\n"
    "                                the display itself, then through a printer)\n"
    "  info                          firmware, model, serial number, language\n"
    "  text [--newline] TEXT         show TEXT on the display\n"
    "  selftest                      start the display's self-test\n"
    "  slideshow run|stop            start or stop the slideshow\n"
    "  current-settings [first|previous|next|last]\n"
    "                                show the display's own settings pages (without a step: step\n"
    "                                with the keys f, p, n, l until q)\n"
    "  images set KEY=FILE ...       replace the display's registered pictures with these\n"
    "  images add KEY=FILE ...       register pictures beside those the display holds\n"
    "  images delete KEY ...         delete registered pictures by their keys\n"
    "  images clear                  delete every registered picture\n"
    "  slideshow set [--interval 1..51] [--autoplay on|off] FILE ...\n"
    "                                replace the slideshow with these pictures, in this order\n"
    "  frame set FILE                replace the background frame\n"
    "  frame clear                   remove the background frame\n"
    "  msw list                      the model's memory switch settings and the display's choices\n"
    "  msw get SWITCH ...            switches as eight bits, bit 8 first\n"
    "  msw set SWITCH=BITS ...       write switches (BITS: 0 off, 1 on, 2 keep; bit 8 first)\n"
    "  backup FILE                   back the display's settings and user data up into FILE\n"
    "  restore FILE                  play a backup file back to the display\n"
    "  record FILE COMMAND ...       save a writing command as a version 1 settings file instead of\n"
    "                                sending it\n"
    "  apply FILE                    send a version 1 settings file, or restore a version 2 backup\n"
    "  net discover [--seconds N]    search the network for interfaces (broadcast to\n"
    "                                QVR_BROADCAST_ADDR)\n"
    "  net show ADDRESS              identity, TCP/IP, wireless, location and administrator of one\n"
    "                                interface\n"
    "  net set ADDRESS [--ip A] [--mask M] [--gateway G] [--mode N] [--password-file FILE]\n"
    "                                change the TCP/IP settings; what is left out keeps its value\n"
    "                                (password from the first line of FILE, else asked for)\n"
    "\n"
    "  --port TYPE,NAME[,SPEED,PARITY,DATABITS][,direct|printer]\n"
    "                TYPE is COM, LPT, USB, NET or BT; NAME the port name (COM3), the address for NET,\n"
    "                the USB identification for USB, the device address for BT; without --port the\n"
    "                first saved port is used. direct: the display itself answers on the port; printer:\n"
    "                a printer with the display behind it (only that way is tried). Without it, what\n"
    "                answered before is tried first; each port that answered is kept in the saved ports\n"
    "  --json        machine-readable output: one JSON object per command\n"
    "  --timeout MS  reply time-out (network requests round it up to whole seconds)\n"
    "  --trace       trace every byte on the wire to standard error (passwords are left out)\n"
    "  --help        this text; COMMAND --help describes one command\n"
    "  --version     the program's version\n"
    "\n"
    "Exit status: 0 success, 1 the device or the operation failed, 2 a usage error.\n";

} // namespace

// Global options must come before the command: the loop reads arguments while they start with
// "--", and the first other word is the command. Each runner gets either rest, which leaves out
// the command word, or words, which keeps it, depending on what that runner expects.
int main(int argc, char **argv)
{
    using namespace qvr::cli;
    GlobalOptions options;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    // An option missing its value, such as a final "--port", falls through to the last branch and
    // is a usage error, not an empty value.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            options.port = args[++i];
        } else if (args[i] == "--trace") {
            options.trace = true;
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            // strtol leaves end at the first character it did not parse, so "500ms" fails on *end.
            // An empty value parses to 0 and fails ms <= 0, and the upper bound is 600000 ms, ten
            // minutes.
            char *end = nullptr;
            long ms = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0' || ms <= 0 || ms > 600000) {
                std::fputs(kUsage, stderr);
                return kExitUsage;
            }
            options.timeoutMs = static_cast<int>(ms);
        } else if (args[i] == "--version") {
            std::printf("qvrctl (QV-R Utility) %s\n", QVR_VERSION);
            return kExitOk;
        } else if (args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        }
    }
    // Tracing is passed on through the environment before any runner starts; the last argument, 1,
    // overwrites any QVR_TRACE already set.
    if (options.trace)
        setenv("QVR_TRACE", "stderr", 1);
    // Options alone, with no command, are a usage error.
    if (i >= args.size()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::vector<std::string> rest(args.begin() + i + 1, args.end());
    // net is checked first and takes only rest, before words is built.
    if (args[i] == "net")
        return runNetCommand(rest, options);
    std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // msw without set (list, get, or nothing at all) goes to the query runner; msw set continues
    // to the checks below.
    if (args[i] == "msw" && (rest.empty() || rest[0] != "set"))
        return runMswQuery(rest, options);
    // images and frame go to the batch runner in every form, delete and clear included; any other
    // command reaches it only when isBatchCommand accepts its words. A command taken here never
    // reaches the device-command check below, so the order of these checks decides where a command
    // runs.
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
    // An unknown command gets its name, then the full usage, on standard error.
    std::fprintf(stderr, "qvrctl: unknown command '%s'\n", args[i].c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
