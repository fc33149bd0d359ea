// qvrctl's operator messages for failed opens: the cause is chosen by the system's error number, so
// a library text in another language (here German) still gets the right advice.
#include "cli/result_messages.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sys/stat.h>

namespace qvr::cli {
namespace {

TEST(QvrctlMessages, OpenFailuresAreToldApartByTheErrorNumber)
{
    // The node is a plain file in a fresh folder; its owning group is looked up because the
    // permission advice must name the group that owns the path in the text.
    const std::string node = (test::freshDir("node") / "ttyUSB7").string();
    std::ofstream(node) << "";
    struct stat info {};
    ASSERT_EQ(::stat(node.c_str(), &info), 0);
    const struct group *owner = ::getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string group = owner->gr_name;

    struct Case {
        int error;
        std::string text;
        std::vector<std::string> says;
    };
    // German system texts stand where the library's words would be, so only the error number can
    // pick the advice; EACCES, EBUSY, ENOENT or ENODEV, and ECONNREFUSED each get their own, and
    // with 0 only the library's text is looked for.
    const std::vector<Case> cases = {
        {EACCES, "cannot open " + node + ": Keine Berechtigung",
         {"permission denied on " + node, "serial port COM3", "group \"" + group + "\""}},
        {EBUSY, "cannot open " + node + ": Das Gerät oder die Ressource ist belegt",
         {"serial port COM3 is busy", "another program holds it"}},
        {ENOENT, "cannot open COM3: /dev/ttyUSB7 does not exist", {"serial port COM3 is not there"}},
        {ENODEV, "cannot open COM3: no device is assigned to it", {"serial port COM3 is not there"}},
        {ECONNREFUSED, "cannot connect to 127.0.0.1:9100: Verbindungsaufbau abgelehnt",
         {"nothing answers on the serial port COM3"}},
        {0, "cannot open COM3: unsupported parity 7", {"cannot open COM3: unsupported parity 7"}},
    };
    for (const Case &c : cases) {
        const std::string message = openFailureMessage(c.error, c.text, "serial port COM3");
        for (const std::string &part : c.says)
            EXPECT_NE(message.find(part), std::string::npos) << c.error << ": " << message;
        EXPECT_NE(message.find(c.text), std::string::npos) << "the library's own words are kept: " << message;
    }
    // With neither an error number nor a text there is nothing to report, so the message is empty.
    EXPECT_EQ(openFailureMessage(0, "", "serial port COM3"), "");
}

} // namespace
} // namespace qvr::cli
