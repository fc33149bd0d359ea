// How every qvrctl device command ends: one JSON object on standard output with --json, otherwise a
// line of text; failures also as an operator message on standard error. Returns the exit status.
#pragma once

#include "cli/cli_options.h"

#include <picojson.h>

#include <functional>
#include <string>

namespace qvr::cli {

/* Extra fields of a command's JSON object, by name. */
using ResultFields = picojson::object;

/* A whole number as a JSON value. */
inline picojson::value jsonNumber(long long n) { return picojson::value(static_cast<double>(n)); }

/* A successful command: its text ("COMMAND: done" when it has none) or its JSON object. kExitOk. */
int reportSuccess(const GlobalOptions &options, const std::string &command, int result,
                  const std::string &text, const ResultFields &fields = {});

/* A failed command: the message on standard error, and its JSON object, which names the result
 * code ("error", as resultName gives it). kExitFailed. */
int reportFailure(const GlobalOptions &options, const std::string &command, int result,
                  const std::string &message, const ResultFields &fields = {});

/* Progress of long work as percentages on standard error while it is a terminal (nothing
 * otherwise); a report below the last one shown is skipped. */
std::function<void(int percent)> terminalProgress(const std::string &what);

/* A usage error: the message and the command's usage on standard error. kExitUsage. */
int reportUsage(const std::string &message, const char *usage);

} // namespace qvr::cli
