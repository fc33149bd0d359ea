/*
 * Runs qvrctl's memory switch commands against a display reached through DeviceSession. list and
 * get both connect, identify and begin the page pattern through open, do their reads, and end the
 * pattern before checking the result, so the port is routed back and closed on every path. list
 * pairs the model's switch rows with the values read from the display, and get reads one record
 * per requested switch number. set is only parsed here: parseMswSet turns its arguments into
 * records, and SwitchWrite answers the batch save's steps by checking for records and then writing
 * them.
 */
#include "cli/msw_commands.h"

#include "app/engine/result_codes.h"
#include "cli/command_output.h"
#include "cli/device_session.h"
#include "cli/switch_rows.h"
#include "pages/dipconfig/switch_assignment.h"
#include "platform/utf.h"

#include <cstdio>

namespace qvr::cli {

namespace {

const char kMswUsage[] =
    "usage: qvrctl --port TYPE,NAME msw list\n"
    "       qvrctl --port TYPE,NAME msw get SWITCH ...\n"
    "       qvrctl --port TYPE,NAME msw set SWITCH=BITS ...\n"
    "  list shows the model's memory switch settings with the display's current choices; get shows\n"
    "  switches as eight bits, bit 8 first; set writes them inside the display's user-setting mode\n"
    "  (the display restarts). SWITCH is 1 to 255; BITS eight of 0 (off), 1 (on), 2 (keep), bit 8\n"
    "  first, e.g. msw set 9=22222201.\n";

/* Resolves the port, identifies the display and starts the page pattern; kExitOk or the status. */
int open(DeviceSession &session, const char *command, const GlobalOptions &options)
{
    // connectSession has already reported its own failure, so its status is returned as it is; a
    // failed begin still calls end before the failure is reported.
    if (const int status = connectSession(session, command, kMswUsage, options); status != kExitOk)
        return status;
    const int r = session.begin();
    if (r != app::kResultOk) {
        session.end();
        return reportFailure(options, command, r, session.describe(r));
    }
    return kExitOk;
}

int list(const GlobalOptions &options)
{
    DeviceSession session(options);
    if (const int status = open(session, "msw list", options); status != kExitOk)
        return status;
    pages::CMemorySwitchRows rows;
    // False means the identified model has no memory switch rows; this is reported as unsupported
    // before anything is read from the display.
    if (!buildSwitchRows(session.models(), rows)) {
        session.end();
        return reportFailure(options, "msw list", app::kResultUnsupported,
                             "this display model (" + session.model() + ") has no memory switch settings");
    }
    std::vector<std::optional<std::int32_t>> values;
    const int r = rows.ReadDisplayValues(session.engine(), values);
    // The session ends before r is checked, so the port closes on both paths, and describe is
    // called after end.
    session.end();
    if (r != app::kResultOk)
        return reportFailure(options, "msw list", r, session.describe(r));

    std::string text;
    picojson::array json;
    const std::vector<pages::SwitchRow> all = rows.Rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const pages::SwitchRow &row = all[i];
        // values runs parallel to the rows: an unread switch shows as unknown, and a read value
        // that matches no option keeps the text "value N".
        std::string current = values[i] ? "value " + std::to_string(*values[i]) : "unknown";
        std::string choices;
        for (const pages::SwitchOption &option : row.options()) {
            if (option.value == pages::kNoChangeValue)
                continue;
            std::string words = platform::utf16ToUtf8(option.text);
            // A text made only of blanks gives npos, and npos + 1 wraps to 0, so the whole text is
            // erased.
            words.erase(words.find_last_not_of(' ') + 1); // generated level texts end in a blank
            if (values[i] && option.value == *values[i])
                current = words;
            choices += (choices.empty() ? "" : ", ") + std::to_string(option.value) + " " + words;
        }
        const std::string label = platform::utf16ToUtf8(row.label());
        text += (text.empty() ? "" : "\n") + std::string("switch ") + std::to_string(row.switchNumber()) + "  " +
                label + ": " + current + "\n    choices: " + choices;
        picojson::object item;
        item["switch"] = jsonNumber(row.switchNumber());
        item["label"] = picojson::value(label);
        item["current"] = picojson::value(current);
        if (values[i])
            item["value"] = jsonNumber(*values[i]);
        json.push_back(picojson::value(item));
    }
    return reportSuccess(options, "msw list", r, text, {{"rows", picojson::value(json)}});
}

int get(const std::vector<std::string> &numbers, const GlobalOptions &options)
{
    if (numbers.empty())
        return reportUsage("msw get takes at least one SWITCH", kMswUsage);
    std::vector<app::MemorySwitchRecord> records;
    for (const std::string &number : numbers) {
        std::string reason;
        const auto n = pages::parseSwitchNumber(number, reason);
        if (!n)
            return reportUsage(reason, kMswUsage);
        app::MemorySwitchRecord record;
        // Every element starts as keep and element 0 holds the switch number; all numbers are
        // parsed before connecting, so a bad number never opens the port.
        record.fill(pages::kBitKeep);
        record[0] = *n;
        records.push_back(record);
    }
    DeviceSession session(options);
    if (const int status = open(session, "msw get", options); status != kExitOk)
        return status;
    int r = app::kResultOk;
    // Reads stop at the first failure, and the records already read are not shown.
    for (app::MemorySwitchRecord &record : records)
        if ((r = session.engine().GetMemorySwitch(record)) != app::kResultOk)
            break;
    session.end();
    if (r != app::kResultOk)
        return reportFailure(options, "msw get", r, session.describe(r));
    std::string text;
    picojson::object json;
    for (const app::MemorySwitchRecord &record : records) {
        const std::string bits = pages::switchBitsText(record);
        text += (text.empty() ? "" : "\n") + std::to_string(record[0]) + "=" + bits;
        json[std::to_string(record[0])] = picojson::value(bits);
    }
    return reportSuccess(options, "msw get", r, text, {{"switches", picojson::value(json)}});
}

} // namespace

const char *mswUsage() { return kMswUsage; }

int runMswQuery(const std::vector<std::string> &args, const GlobalOptions &options)
{
    // With no arguments the usage goes to standard error as a usage failure; --help prints it to
    // standard output and succeeds.
    if (args.empty() || args[0] == "--help") {
        std::fputs(kMswUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : kExitOk;
    }
    if (args[0] == "list" && args.size() == 1)
        return list(options);
    // Anything else, including set and list with extra words, ends in the usage message; set runs
    // as a writing command through parseMswSet.
    if (args[0] == "get")
        return get(std::vector<std::string>(args.begin() + 1, args.end()), options);
    return reportUsage("msw takes list, get SWITCH ... or set SWITCH=BITS ...", kMswUsage);
}

std::optional<std::vector<app::MemorySwitchRecord>> parseMswSet(const std::vector<std::string> &args,
                                                                std::string &usage)
{
    // args: "msw", "set", SWITCH=BITS ...
    if (args.size() < 3) {
        usage = "msw set takes at least one SWITCH=BITS";
        return std::nullopt;
    }
    std::vector<app::MemorySwitchRecord> records;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto record = pages::parseSwitchAssignment(args[i], usage);
        if (!record)
            return std::nullopt;
        // Each new record is compared with all earlier ones, so "9=22222201 9=22222200" is
        // rejected because switch 9 appears twice.
        for (const app::MemorySwitchRecord &seen : records)
            if (seen[0] == (*record)[0]) {
                usage = "switch " + std::to_string((*record)[0]) + " is given twice";
                return std::nullopt;
            }
        records.push_back(*record);
    }
    return records;
}

int SwitchWrite::AnswerBatchStep(int step, int)
{
    switch (step) {
    // An empty list answers kStepNothingToDo; any other step is unsupported, and the fallback
    // argument is ignored.
    case app::kStepSwitchCheck: return records_.empty() ? app::kStepNothingToDo : app::kResultOk;
    case app::kStepSwitchWrite: return engine_.SetMemorySwitches(records_);
    default: return app::kResultUnsupported;
    }
}

} // namespace qvr::cli
