// What the device pages' tests share: a test host whose application object hands out the model
// information, the display manager and the communicator, with qvrsim as the display (or as a
// printer with the display behind it) on a pseudo-terminal, and its command log and state snapshot.
#pragma once

#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/shell/model_info.h"
#include "comm/public/port_record.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvr::test {

class DevicePageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The program's language file, with extra lines added at the end of a section. */
    void useLanguage(std::uint32_t language, const std::string &section = {}, const std::string &lines = {});
    /* A model information file of that name and content, selected as the connected model. */
    void useModel(const std::string &name, const std::string &json);
    /* qvrsim with these options playing the port COM8 (the display, unless the options say
     * otherwise); the port is selected and, when identify, the device identified. */
    void startDevice(const std::vector<std::string> &options, int deviceType, bool identify = true);

    /* The command log's lines as "name: HEX" from line `from` on, once `ready` holds for them
     * (or at the deadline). */
    std::vector<std::string> logLines(std::size_t from,
                                      const std::function<bool(const std::vector<std::string> &)> &ready);
    std::size_t logLineCount();
    /* A switch's bits (bit 8 first) in the state snapshot once it holds `bits`; what it holds at
     * the deadline otherwise. */
    std::string switchBits(int number, const std::string &bits);

    static app::CCommunicator &communicator();

    std::filesystem::path dir_;
    TestApp app_;
    TestHostWindow host_{&app_};
    shell::CModelInfoManager model_;
    app::CQVRManager manager_;
    comm::PortRecord port_{};
    std::unique_ptr<QvrsimProcess> sim_;
};

} // namespace qvr::test
