/*
 * Ends every command with one report. Success goes to standard output, as a line of text or, with
 * --json, as the one JSON object printJson builds. A failure always writes a line to standard
 * error and adds the JSON object when --json is set, while a usage error writes only to standard
 * error. Each reporter returns the ExitCode that callers pass straight on.
 */
#include "cli/command_output.h"

#include "cli/result_messages.h"

#include <cstdio>
#include <unistd.h>

namespace qvr::cli {

namespace {

void printJson(const std::string &command, int result, bool ok, const std::string &message,
               const ResultFields &fields)
{
    // The extra fields are copied first, so the fixed keys command, result, ok, message and error
    // replace any field of the same name.
    picojson::object object = fields;
    object["command"] = picojson::value(command);
    object["result"] = jsonNumber(result);
    object["ok"] = picojson::value(ok);
    if (!message.empty())
        object["message"] = picojson::value(message);
    if (!ok)
        object["error"] = picojson::value(resultName(result));
    std::printf("%s\n", picojson::value(object).serialize().c_str());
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
    // When standard error is not a terminal the function is empty, so a caller that reports
    // progress must test it before calling.
    if (!::isatty(STDERR_FILENO))
        return {};
    return [what, last = -1](int percent) mutable {
        // A report equal to or below the last one shown is dropped: 40 after 40 prints nothing. \r
        // rewrites the same line, and a newline ends it only at 100 or more.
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
