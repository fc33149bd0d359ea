#include "cli/command_output.h"

#include "cli/json_text.h"

#include <cstdio>
#include <unistd.h>

namespace qvr::cli {

namespace {

void printJson(const std::string &command, int result, bool ok, const std::string &message,
               const ResultFields &fields)
{
    JsonObject object;
    object.add("command", command).add("result", result).add("ok", ok);
    for (const auto &[name, json] : fields)
        object.addRaw(name, json);
    if (!message.empty())
        object.add("message", message);
    std::printf("%s\n", object.text().c_str());
    std::fflush(stdout);
}

} // namespace

int reportSuccess(const GlobalOptions &options, const std::string &command, int result,
                  const std::string &text, const ResultFields &fields)
{
    if (options.json)
        printJson(command, result, true, {}, fields);
    else
        std::printf("%s\n", text.empty() ? (command + ": done").c_str() : text.c_str());
    return kExitOk;
}

std::function<void(int percent)> terminalProgress(const std::string &what)
{
    if (!::isatty(STDERR_FILENO))
        return {};
    return [what, last = -1](int percent) mutable {
        if (percent <= last)
            return;
        last = percent;
        std::fprintf(stderr, "\r%s: %3d%%%s", what.c_str(), percent, percent >= 100 ? "\n" : "");
        std::fflush(stderr);
    };
}

int reportFailure(const GlobalOptions &options, const std::string &command, int result,
                  const std::string &message, const ResultFields &fields)
{
    std::fprintf(stderr, "qvrctl: %s: %s\n", command.c_str(), message.c_str());
    if (options.json)
        printJson(command, result, false, message, fields);
    return kExitFailed;
}

int reportUsage(const std::string &message, const char *usage)
{
    if (!message.empty())
        std::fprintf(stderr, "qvrctl: %s\n", message.c_str());
    std::fputs(usage, stderr);
    return kExitUsage;
}

} // namespace qvr::cli
