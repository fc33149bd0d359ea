// Saved-port list on a 100-entry file: looking a port up, and adding one that is already there (a
// whole read, change and atomic replace under the lock).
#include "comm/ports/saved_port_list.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qvr::comm;

namespace {

constexpr int kEntries = 100;

PortRecord serialPort(int n)
{
    PortRecord r = freshPortRecord();
    setPortText(r.PortTypeName, "COM");
    setPortText(r.PortName, "COM" + std::to_string(n));
    setPortText(r.DeviceName, "QV-R10");
    r.PortType = kPortSerial;
    return r;
}

/* A fresh folder holding a list of kEntries serial ports; removed again on destruction. */
class ListFixture {
public:
    ListFixture()
    {
        std::vector<PortRecord> none;
        for (int i = 0; i < kEntries; ++i)
            if (list_.addSavedPort(serialPort(i), none) != PL_OK)
                std::abort();
    }
    ~ListFixture()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    SavedPortList &list() { return list_; }

private:
    static fs::path makeDir()
    {
        std::string templ = (fs::temp_directory_path() / "qvr-bench-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            std::abort();
        return templ;
    }

    fs::path dir_ = makeDir();
    SavedPortList list_{dir_ / "PortLink.ini"};
};

void BM_FindSavedPort(benchmark::State &state)
{
    ListFixture fixture;
    const PortRecord last = serialPort(kEntries - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.list().findSavedPort(last));
}
BENCHMARK(BM_FindSavedPort);

void BM_AddSavedPort(benchmark::State &state)
{
    ListFixture fixture;
    PortRecord last = serialPort(kEntries - 1);
    std::vector<PortRecord> none;
    for (auto _ : state) {
        last.SerialSpeed = last.SerialSpeed == 9600 ? 19200 : 9600;
        if (fixture.list().addSavedPort(last, none) != PL_OK)
            state.SkipWithError("add failed");
    }
}
BENCHMARK(BM_AddSavedPort);

} // namespace

BENCHMARK_MAIN();
