// Display engine figures against qvrsim: bulk picture registration over a pseudo-terminal paced at
// 115200 baud and over TCP (payload bytes per second; for the paced link the ratio to the line's
// limit, bytes x 10 / baud), and the round trip of GetDisplayInformation over an unpaced
// pseudo-terminal (median and 95th percentile, back to back and with one-second pauses).
// Run inside a private network namespace: scripts/in-private-network.sh engine_transfer_bench
// [--quick]. The machine folders live in a temporary QVR_ROOT.
#include "app/client/communicator.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The process environment, passed on so that qvrsim inherits QVR_ROOT and the other variables main
// sets.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace qvr;
using Clock = std::chrono::steady_clock;

// Owns one qvrsim child whose standard output comes back through a pipe. Construction spawns it,
// waitReady blocks until it announces itself, and destruction sends SIGTERM and reaps it, so each
// benchmark's simulator lives as long as its Qvrsim object.
class Qvrsim {
public:
    explicit Qvrsim(std::vector<std::string> args)
    {
        int out[2];
        // Both pipe ends are close-on-exec, so neither leaks into the child; the dup2 action gives
        // the child its standard output without that flag. If the pipe fails, pid_ and out_ stay
        // -1 and waitReady returns false.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string program = (platform::programDir() / "qvrsim").string();
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // A failed spawn leaves pid_ at -1, which makes waitReady fail and the destructor skip
        // kill and waitpid.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Qvrsim()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    bool waitReady()
    {
        // One deadline covers the whole wait: ten seconds in total, not per read.
        platform::Deadline until = platform::Deadline::afterMs(10000);
        std::string text;
        // Output is accumulated because the ready line may arrive split over several reads. A poll
        // timeout, end of file or read error ends the wait with false.
        while (pid_ > 0 && text.find("qvrsim ready") == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, until.remainingMs()) <= 0)
                return false;
            char chunk[256];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return pid_ > 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

/* Signature and header chunk of a PNG, then filler: all the display reads of a picture. */
app::ByteVector pictureOf(std::size_t size)
{
    app::ByteVector png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                           0, 0, 0, 64, 0, 0, 0, 64, 8, 6, 0, 0, 0};
    // The chunk CRC-32 runs over the chunk type and data, from index 12 (after the 8-byte
    // signature and 4-byte length) to the end, bit by bit without a table. It is then appended
    // high byte first.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < png.size(); ++i) {
        crc ^= png[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(crc >> shift));
    // Fill bytes pad the picture up to the requested size.
    png.resize(size, 0x5A);
    return png;
}

app::CCommunicator &communicator()
{
    // One communicator serves the whole run; each benchmark selects and opens it anew.
    static app::CCommunicator shared;
    return shared;
}

/* Starts qvrsim with args and opens the port; false when either fails. */
bool connect(const comm::PortRecord &port)
{
    // Open is attempted only when SelectPort succeeded.
    return communicator().SelectPort(&port) == app::kResultOk && communicator().Open(0) == app::kResultOk;
}

comm::PortRecord serialPort(int baud)
{
    comm::PortRecord port = comm::freshPortRecord();
    comm::setPortText(port.PortTypeName, std::string_view("COM"));
    comm::setPortText(port.PortName, std::string_view("COM6"));
    port.PortType = comm::kPortSerial;
    port.SerialSpeed = baud;
    return port;
}

std::string comLink() { return (platform::dosDevicesDir() / "com6").string(); }

void bulk(const char *label, std::vector<std::string> args, const comm::PortRecord &port, int baud,
          std::size_t total, std::size_t pictureSize)
{
    // qvrsim's memory is set to twice the payload total, for example 6 MiB for the full 3 MiB run.
    args.insert(args.end(), {"--memory", std::to_string(total * 2)});
    Qvrsim sim(args);
    if (!sim.waitReady() || !connect(port)) {
        std::printf("%s: could not start (%s)\n", label, communicator().LastOpenError().c_str());
        return;
    }
    app::CQVREngine engine;
    engine.SetCommunicator(&communicator());
    engine.SetTimeout(150000);
    const app::ByteVector picture = pictureOf(pictureSize);
    // The full run gives 3 MiB / 64 KiB = 48 pictures and the quick run 8; a remainder of total
    // smaller than one picture is not sent.
    std::size_t count = total / pictureSize;
    // The wire bytes of one registration: header, length, '0', function, key, picture.
    std::size_t wireBytes = count * (pictureSize + 11);
    auto begin = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        // Each picture is registered under its loop index; at these sizes there are at most 48, so
        // the uint8_t cast keeps the keys distinct.
        int result = engine.RegisterSlideshowImage(static_cast<std::uint8_t>(i), picture);
        if (result != app::kResultOk) {
            std::printf("%s: registration %zu failed with %d\n", label, i, result);
            communicator().Close();
            return;
        }
    }
    // The last picture has reached the device when it answers a query sent after it.
    char info[app::kDisplayInformationSize] = {};
    int answered = engine.GetDisplayInformation('C', info, sizeof info);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    communicator().Close();
    if (answered != app::kResultOk) {
        std::printf("%s: the closing query failed with %d\n", label, answered);
        return;
    }
    // The rate counts picture bytes only, not the 11 extra bytes per registration that wireBytes
    // includes.
    double rate = static_cast<double>(count * pictureSize) / seconds;
    std::printf("%s: %zu pictures of %zu bytes (%zu payload bytes) in %.2f s: %.0f payload bytes/s", label,
                count, pictureSize, count * pictureSize, seconds, rate);
    if (baud > 0) {
        // Counting ten line bits per byte gives the least time the paced link needs. For the full
        // run: 48 × 65547 = 3146256 bytes, × 10 / 115200 ≈ 273.1 s. A ratio near 1 means the
        // transfer ran at line speed; TCP passes baud 0 and prints no line figures.
        double limit = static_cast<double>(wireBytes) * 10.0 / baud;
        std::printf(", line limit %.2f s, ratio %.3f", limit, limit / seconds);
    }
    std::printf("\n");
}

void roundTrip(const char *label, int runs, std::chrono::milliseconds pause)
{
    // Without --baud the pseudo-terminal is unpaced; the 115200 in the port record is only the
    // configured speed.
    Qvrsim sim({"--pty", comLink()});
    if (!sim.waitReady() || !connect(serialPort(115200))) {
        std::printf("%s: could not start\n", label);
        return;
    }
    app::CQVREngine engine;
    engine.SetCommunicator(&communicator());
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // The pause comes between queries, never before the first, so 30 queries with one-second
        // pauses sleep about 29 s.
        if (pause.count() > 0 && i > 0)
            std::this_thread::sleep_for(pause);
        char info[app::kDisplayInformationSize] = {};
        auto begin = Clock::now();
        int result = engine.GetDisplayInformation('A', info, sizeof info);
        double took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        if (result != app::kResultOk) {
            std::printf("%s: query %d failed with %d\n", label, i, result);
            break;
        }
        ms.push_back(took);
    }
    communicator().Close();
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    // For an even count this takes the upper of the two middle values: 200 samples give index 100.
    double median = ms[ms.size() / 2];
    // Index at 95 % of the count, kept inside the vector: 200 samples give index 190 and 30 give
    // 28, while 20 or 5 give the last one, the maximum.
    double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    std::printf("%s: %zu queries, median %.1f ms, 95th percentile %.1f ms, max %.1f ms\n", label, ms.size(),
                median, p95, ms.back());
}

} // namespace

int main(int argc, char **argv)
{
    // Only the first argument is checked; anything else runs the full sizes.
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char rootTemplate[] = "/tmp/qvr-bench-XXXXXX";
    if (::mkdtemp(rootTemplate) == nullptr)
        return 1;
    ::setenv("QVR_ROOT", rootTemplate, 1);
    fs::create_directories(platform::dosDevicesDir());
    ::setenv("QVR_NET_DATA_PORT", "9100", 1);

    // Quick runs send 512 KiB and full runs 3 MiB, both in 64 KiB pictures.
    const std::size_t total = quick ? 512 * 1024 : 3 * 1024 * 1024;
    const std::size_t pictureSize = 64 * 1024;
    bulk("bulk, pty at 115200 baud", {"--pty", comLink(), "--baud", "115200"}, serialPort(115200), 115200,
         total, pictureSize);
    comm::PortRecord net = comm::freshPortRecord();
    comm::setPortText(net.PortTypeName, std::string_view("NET"));
    comm::setPortText(net.PortName, std::string_view("127.0.0.77"));
    net.PortType = comm::kPortNetwork;
    bulk("bulk, TCP", {"--tcp", "127.0.0.77:9100"}, net, 0, total, pictureSize);

    roundTrip("round trip, unpaced pty, back to back", quick ? 20 : 200, std::chrono::milliseconds(0));
    roundTrip("round trip, unpaced pty, one-second pauses", quick ? 5 : 30, std::chrono::milliseconds(1000));
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing; the bench still exits 0.
    fs::remove_all(rootTemplate, ec);
    return 0;
}
