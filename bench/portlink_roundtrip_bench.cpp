// The library object over a pseudo-terminal mapped to COM1, against a device end that echoes every
// byte: one command and its one-block reply (Write, then Read), and Close while the receive thread
// waits in a read. Each repetition is one run, so the median aggregate is the median of the runs.
#include "comm/link/portlink.h"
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

namespace fs = std::filesystem;
using namespace qvr::comm;

namespace {

// Puts a pseudo-terminal behind COM1 under a temporary root named by QVR_ROOT and echoes on its
// master end from its own thread. It owns a CPortLink given that port as serial at 115200, and
// both benchmarks share one instance through device().
class EchoDevice {
public:
    EchoDevice()
    {
        std::string templ = (fs::temp_directory_path() / "qvr-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        root_ = templ;
        ::setenv("QVR_ROOT", root_.c_str(), 1);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must succeed before the slave end named by ptsname can be opened;
        // any failure here aborts the whole benchmark run.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            std::abort();
        const fs::path dir = qvr::platform::dosDevicesDir();
        if (!qvr::platform::ensureDir(dir))
            std::abort();
        // The slave's device path is linked as com1, so opening COM1 reaches this pseudo-terminal;
        // create_symlink throws if com1 already exists.
        fs::create_symlink(::ptsname(master_), dir / "com1");
        // The echo thread runs before the link is built, so anything the link writes is answered.
        echo_ = std::thread([this] { run(); });

        link_ = std::make_unique<CPortLink>(PortLinkDependencies{qvr::platform::programDir() / "librkcccapi.so",
                                                                 makeLibusbBackend(), makeBluezBackend(),
                                                                 fs::path(root_) / "PortLink.ini"});
        PortRecord port = freshPortRecord();
        setPortText(port.PortName, std::string_view("COM1"));
        port.PortType = kPortSerial;
        port.SerialSpeed = 115200;
        link_->SelectPort(&port);
    }

    ~EchoDevice()
    {
        // The link goes first, while the echo end still answers. stop_ then ends the echo loop
        // within one 50 ms poll, and the master is closed only after join, so the thread never
        // uses a closed descriptor.
        link_.reset();
        stop_ = true;
        echo_.join();
        ::close(master_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    CPortLink &link() { return *link_; }

    /* One command and its echo; false when the echo did not come back whole. */
    bool roundTrip()
    {
        static const std::uint8_t command[] = {0x1D, 0x49, 0x43, 0x45, 0x47, 0x49, 0x4B, 0x4D};
        std::uint32_t written = 0;
        if (link_->Write(command, sizeof command, &written, -1) != PL_OK)
            return false;
        std::uint8_t reply[64];
        std::uint32_t length = 0;
        // The read must return the eight command bytes as one block within 2000 ms; a shorter
        // reply counts as a failed round trip.
        return link_->Read(reply, sizeof reply, &length, 2000) == PL_OK && length == sizeof command;
    }

private:
    void run()
    {
        std::uint8_t chunk[4096];
        while (!stop_) {
            pollfd entry{master_, POLLIN, 0};
            // The 50 ms poll bounds how long a set stop_ goes unnoticed; timeouts, errors and
            // wake-ups without input just loop.
            if (::poll(&entry, 1, 50) <= 0 || !(entry.revents & POLLIN))
                continue;
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0 && ::write(master_, chunk, static_cast<std::size_t>(n)) != n)
                return;
        }
    }

    fs::path root_;
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::thread echo_;
    std::unique_ptr<CPortLink> link_;
};

EchoDevice &device()
{
    // Built on the first call by whichever benchmark runs first and destroyed at exit, so both
    // benchmarks share one root, port and link.
    static EchoDevice instance;
    return instance;
}

void BM_OneBlockRoundTrip(benchmark::State &state)
{
    EchoDevice &d = device();
    if (d.link().Open(false) != PL_OK) {
        state.SkipWithError("COM1 did not open");
        return;
    }
    for (auto _ : state)
        if (!d.roundTrip())
            state.SkipWithError("no whole echo");
    d.link().Close();
}
BENCHMARK(BM_OneBlockRoundTrip)->Iterations(1)->Repetitions(200)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_CloseWhileTheReceiveThreadWaits(benchmark::State &state)
{
    EchoDevice &d = device();
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed: opening and one full round trip leave the link with traffic behind it, so only
        // Close is measured.
        if (d.link().Open(false) != PL_OK || !d.roundTrip()) {
            state.SkipWithError("COM1 did not open");
            return;
        }
        state.ResumeTiming();
        d.link().Close();
    }
}
BENCHMARK(BM_CloseWhileTheReceiveThreadWaits)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
