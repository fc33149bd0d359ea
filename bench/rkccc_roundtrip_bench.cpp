// One command and its reply through librkcccapi over a pseudo-terminal mapped to COM1, against a
// device end that echoes every byte: a write, then a read that returns the whole echo as one block.
// The time is dominated by the quiet gap that tells a complete reply.
#include "comm/rkccc/rkcccapi.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* A pseudo-terminal whose master end echoes what arrives, mapped to COM1 under a private machine
 * root; the port is open while the fixture lives. */
class EchoPort {
public:
    EchoPort()
    {
        std::string templ = (fs::temp_directory_path() / "qvr-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        root_ = templ;
        ::setenv("QVR_ROOT", root_.c_str(), 1);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            std::abort();
        fs::path dir = qvr::platform::dosDevicesDir();
        if (!qvr::platform::ensureDir(dir))
            std::abort();
        fs::create_symlink(::ptsname(master_), dir / "com1");
        echo_ = std::thread([this] { run(); });

        OpenParams p{};
        p.connection = RKCCC_CONN_SERIAL;
        p.always1 = 1;
        p.baudCode = 7; // 115200
        p.dataBits = 8;
        p.timeoutMs = 2000;
        opened_ = RKCCC_Open(&p) == RKCCC_OK;
    }

    ~EchoPort()
    {
        RKCCC_Close();
        stop_ = true;
        echo_.join();
        ::close(master_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    bool opened() const { return opened_; }

private:
    void run()
    {
        std::uint8_t chunk[4096];
        while (!stop_) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0 || !(entry.revents & POLLIN))
                continue;
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0 && ::write(master_, chunk, static_cast<std::size_t>(n)) != n)
                return;
        }
    }

    fs::path root_;
    int master_ = -1;
    std::thread echo_;
    std::atomic<bool> stop_{false};
    bool opened_ = false;
};

void BM_RoundTrip(benchmark::State &state)
{
    EchoPort port;
    if (!port.opened()) {
        state.SkipWithError("cannot open the port");
        return;
    }
    // Bytes that never look like a status block, so each reply is one block.
    std::vector<std::uint8_t> command(static_cast<std::size_t>(state.range(0)), 0x41);
    std::vector<std::uint8_t> reply(RKCCC_MAX_BLOCK);
    for (auto _ : state) {
        int written = 0, length = 0;
        if (RKCCC_Write(command.data(), int(command.size()), &written) != RKCCC_OK ||
            RKCCC_Read(reply.data(), int(reply.size()), &length) != RKCCC_READ_REPLY ||
            length != int(command.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RoundTrip)->Arg(16)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
