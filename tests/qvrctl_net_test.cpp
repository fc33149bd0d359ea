// qvrctl net against qvrsim's network configuration responder on loopback: one JSON object per
// command, and a wrong password refused without the password ever being shown.
#include "tests/qvrctl_runner.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qvr::cli {
namespace {

namespace fs = std::filesystem;

class QvrctlNet : public ::testing::Test {
protected:
    // Each test gets its own loopback broadcast and device addresses and a qvrsim answering there
    // for one device with a name and a password file; QVR_BROADCAST_ADDR, inherited by every
    // qvrctl run, points discovery at that address.
    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        broadcast_ = test::uniqueLoopbackAddress();
        device_ = test::uniqueLoopbackAddress();
        const fs::path dir = test::freshDir("net");
        const fs::path password = dir / "device-password";
        // Two password files: the right one is given to qvrsim, the wrong one only ever to qvrctl.
        std::ofstream(password) << "Till-7731\n";
        wrong_ = (dir / "wrong").string();
        std::ofstream(wrong_) << "guess-123\n";
        right_ = password.string();
        ::setenv("QVR_BROADCAST_ADDR", broadcast_.c_str(), 1);
        sim_ = std::make_unique<test::QvrsimProcess>(std::vector<std::string>{
            "--nwc", broadcast_, "--nwc-device", device_ + ",name=NX-KB,password-file=" + right_});
        ASSERT_TRUE(sim_->waitReady(platform::Deadline::afterMs(10000)));
    }

    std::string broadcast_, device_, wrong_, right_;
    std::unique_ptr<test::QvrsimProcess> sim_;
};

TEST_F(QvrctlNet, DiscoverAndShowPrintOneObjectEach)
{
    // Discovery listens for one second; the device's address must be among the reported
    // interfaces, searched for in their serialized JSON.
    const Outcome found = qvrctl({"--json", "net", "discover", "--seconds", "1"});
    ASSERT_EQ(found.status, 0) << found.err;
    const picojson::object discovered = jsonOf(found);
    EXPECT_EQ(text(discovered, "command"), "net discover");
    EXPECT_EQ(text(discovered, "ok"), "true");
    ASSERT_TRUE(discovered.count("interfaces"));
    EXPECT_NE(discovered.at("interfaces").serialize().find("\"address\":\"" + device_ + "\""), std::string::npos);

    const Outcome shown = qvrctl({"--json", "net", "show", device_});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const picojson::object json = jsonOf(shown);
    EXPECT_EQ(text(json, "command"), "net show");
    EXPECT_EQ(text(json, "ip"), device_);
    EXPECT_EQ(text(member(json, "interface"), "address"), device_);
}

TEST_F(QvrctlNet, WrongPasswordIsRefusedAndNeverShown)
{
    // --trace widens what qvrctl prints, yet neither the wrong nor the right password may appear
    // in either stream.
    const Outcome wrong = qvrctl({"--json", "--trace", "net", "set", device_, "--gateway", "127.0.0.1", "--password-file", wrong_});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    EXPECT_EQ(text(jsonOf(wrong), "result"), "-8");
    for (const std::string &secret : {std::string("guess-123"), std::string("Till-7731")}) {
        EXPECT_EQ(wrong.out.find(secret), std::string::npos);
        EXPECT_EQ(wrong.err.find(secret), std::string::npos);
    }

    // The same request with the right password succeeds, so the refusal above came from the
    // password alone.
    const Outcome right = qvrctl({"--json", "net", "set", device_, "--gateway", "127.0.0.1", "--password-file", right_});
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(text(jsonOf(right), "ok"), "true");
}

} // namespace
} // namespace qvr::cli
