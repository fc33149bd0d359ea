// Start-up of the windowed program, offscreen: the time from exec to the port dialog shown, and
// with the port switch to the main window shown against qvrsim on a pseudo-terminal (COM9), beside
// a bare Qt window started the same way; ten runs each, interleaved, with the peak resident memory
// at that moment. Each run is a fresh process of this program (the child mode below) that runs the
// program's own start-up. Goal: port dialog within 0.25 s and 60 MB.
//
//   gui_start_bench [RUNS]        (run inside scripts/in-private-network.sh, like the other benches)
#include "app/mainframe/main_frame.h"
#include "app/program/port_service_stopper.h"
#include "app/program/qvr_utility.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The environment handed to every child, so that each inherits QVR_ROOT, the offscreen platform
// and the other variables main sets.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// Checked against the port-dialog scenario only: its median start time and its largest peak
// resident size.
constexpr double kGoalSeconds = 0.25;
constexpr double kGoalMegabytes = 60.0;
// The order in which each run goes through the scenarios, and the order of the printed table.
const char *const kScenarios[] = {"bare-window", "port-dialog", "port-switch"};

// CLOCK_MONOTONIC is shared by all processes on the machine, so a start time read in the parent
// can be subtracted from a reading in the child.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// On Linux ru_maxrss is in kilobytes; runOnce divides by 1024 for megabytes.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/* Catches the first Show of a widget of the class and reports the moment on standard output. */
class ShownProbe : public QObject {
public:
    ShownProbe(const char *className, long long startNs) : className_(className), startNs_(startNs) {}
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // inherits matches the class or any subclass by meta-object name, so "QWidget" fires on
        // the first widget of any kind that is shown.
        if (!seen && event->type() == QEvent::Show && watched->inherits(className_)) {
            seen = true;
            // This one line, "nanoseconds kilobytes", is all that runOnce parses from the child.
            std::printf("%lld %ld\n", monotonicNs() - startNs_, peakKilobytes());
            std::fflush(stdout);
            // A dialog is rejected on the next pass of the event loop, not inside the filter, so
            // its exec returns without input and the child can finish.
            if (auto *dialog = qobject_cast<QDialog *>(watched))
                QTimer::singleShot(0, dialog, &QDialog::reject);
        }
        // Returning the base result lets the Show event reach the widget as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    const char *className_;
    long long startNs_;
};

int runChild(const std::string &scenario, long long startNs, const fs::path &program)
{
    // QApplication keeps references to argc and argv, so both must live as long as the
    // application.
    int argc = 1;
    char name[] = "QVRUtility";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    if (scenario == "bare-window") {
        ShownProbe probe("QWidget", startNs);
        application.installEventFilter(&probe);
        QWidget window;
        window.resize(640, 480);
        // show sends the Show event before it returns, so probe.seen is read with no event loop
        // run.
        window.show();
        return probe.seen ? 0 : 1;
    }
    const bool withSwitch = scenario == "port-switch";
    // With the switch, the port named is COM9, the link startDisplay creates; without it only the
    // program name is passed.
    const char *const switches[] = {"QVRUtility", "-pCOM,COM9"};
    ShownProbe probe(withSwitch ? "qvr::mainframe::CMainFrame" : "qvr::ports::CSelectPortDlg", startNs);
    application.installEventFilter(&probe);
    qvr::program::CQVRUtility utility(withSwitch ? 2 : 1, switches, program);
    // ExitInstance runs whatever InitInstance returned; a main window that was created is closed
    // first.
    if (utility.InitInstance() && utility.mainWindow())
        utility.mainWindow()->close();
    utility.ExitInstance();
    return probe.seen ? 0 : 1;
}

/* One run of the scenario in a fresh process: seconds to shown and peak megabytes, or nothing. */
bool runOnce(const std::string &self, const std::string &scenario, const fs::path &program, double &seconds,
             double &megabytes)
{
    int out[2];
    // The pipe has no close-on-exec, so the child can take the write end as standard output;
    // addclose drops the child's copy of the read end.
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, out[0]);
    // Read just before the spawn, so the measured time includes exec, loading and Qt start-up in
    // the child.
    const long long startNs = monotonicNs();
    const std::string start = std::to_string(startNs);
    const std::string folder = program.string();
    char *const argv[] = {const_cast<char *>(self.c_str()), const_cast<char *>("--child"),
                          const_cast<char *>(scenario.c_str()), const_cast<char *>(start.c_str()),
                          const_cast<char *>(folder.c_str()), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, self.c_str(), &files, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    // The parent's write end must be closed before reading, or read would never see end of file
    // after the child exits.
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; spawned && (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    if (spawned)
        waitpid(pid, &status, 0);
    long long ns = 0;
    long kilobytes = 0;
    // A run counts only if the child spawned, exited normally with status 0 and printed both
    // numbers; a probe that never fired makes the child exit with 1.
    if (!spawned || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lld %ld", &ns, &kilobytes) != 2)
        return false;
    seconds = static_cast<double>(ns) / 1e9;
    megabytes = static_cast<double>(kilobytes) / 1024.0;
    return true;
}

/* qvrsim as a QV-R70 on a pseudo-terminal reached as COM9; its process id once it is ready. */
pid_t startDisplay(const fs::path &programDir)
{
    // Created first because the pseudo-terminal link is placed inside this folder.
    fs::create_directories(qvr::platform::dosDevicesDir());
    const std::string sim = (programDir / "qvrsim").string();
    const std::string link = (qvr::platform::dosDevicesDir() / "com9").string();
    char *const argv[] = {const_cast<char *>(sim.c_str()), const_cast<char *>("--pty"), const_cast<char *>(link.c_str()),
                          const_cast<char *>("--model"), const_cast<char *>("QV-R70"), const_cast<char *>("--restart-ms"),
                          const_cast<char *>("0"), nullptr};
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, out[0]);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, sim.c_str(), &files, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    close(out[1]);
    std::string text;
    char c;
    // Reads one byte at a time until the ready line appears or the pipe reaches end of file; no
    // timeout applies.
    while (spawned && text.find("qvrsim ready") == std::string::npos && read(out[0], &c, 1) == 1)
        text += c;
    close(out[0]);
    // -1 when the spawn failed or qvrsim ended before announcing itself.
    return spawned && text.find("qvrsim ready") != std::string::npos ? pid : -1;
}

/* A program folder of the benchmark's own (its settings file stays out of the real one). */
fs::path makeProgramFolder(const fs::path &root, const fs::path &programDir)
{
    const fs::path folder = root / "program";
    // The root comes fresh from mkdtemp, so copy_file never meets an existing target; a missing
    // source file throws and ends the bench.
    fs::create_directories(folder);
    for (const char *file : {"AppInfo.ini", "MenuItem.dat", "MenuItem_SaveFile.dat", "ModelInfo_QV-R70.json",
                             "ModelInfo_QV-R30.json"})
        fs::copy_file(programDir / file, folder / file);
    fs::copy(programDir / "LANG", folder / "LANG", fs::copy_options::recursive);
    // The stopper program is linked, not copied, so it runs from the real program folder's file.
    fs::create_symlink(programDir / qvr::program::PortServiceStopper::kProgramName,
                       folder / qvr::program::PortServiceStopper::kProgramName);
    return folder;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Even counts average the two middle values: 0.4, 0.1, 0.3, 0.2 sort to 0.1 … 0.4 and give
    // 0.25. An empty list gives 0.
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Child mode: argv holds the scenario, the start nanoseconds and the program folder, in the
    // order runOnce passes them.
    if (argc == 5 && std::string(argv[1]) == "--child")
        return runChild(argv[2], std::atoll(argv[3]), argv[4]);

    // At least one run: "0" or a non-numeric argument makes atoi return 0, and max raises it to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char rootTemplate[] = "/tmp/qvr-gui-start-XXXXXX";
    if (!mkdtemp(rootTemplate)) {
        std::perror("gui_start_bench: temporary folder");
        return 1;
    }
    const fs::path root = rootTemplate;
    // All variables are set before any child is spawned or folder looked up, so the simulator and
    // every child see the temporary root and the offscreen platform.
    setenv("QVR_ROOT", root.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QVR_BROADCAST_ADDR", "127.255.255.255", 1);
    const fs::path programDir = qvr::platform::programDir();
    const fs::path program = makeProgramFolder(root, programDir);
    // One simulator serves every run and is stopped only after the last.
    const pid_t display = startDisplay(programDir);
    if (display < 0) {
        std::fprintf(stderr, "gui_start_bench: qvrsim did not start\n");
        fs::remove_all(root);
        return 1;
    }

    const std::string self = (programDir / "gui_start_bench").string();
    std::map<std::string, std::vector<double>> seconds, megabytes;
    int failures = 0;
    // Runs are interleaved: each round goes through all three scenarios before the next round
    // starts.
    for (int run = 0; run < runs; ++run)
        for (const char *scenario : kScenarios) {
            double s = 0, mb = 0;
            if (runOnce(self, scenario, program, s, mb)) {
                // A failed run adds no sample, so a scenario can have fewer samples than runs.
                seconds[scenario].push_back(s);
                megabytes[scenario].push_back(mb);
            } else {
                ++failures;
            }
        }
    kill(display, SIGTERM);
    waitpid(display, nullptr, 0);
    fs::remove_all(root);

    std::printf("%-12s %5s %12s %12s %12s %14s\n", "start to", "runs", "median s", "min s", "max s", "peak RSS MB");
    for (const char *scenario : kScenarios) {
        // operator[] inserts an empty vector for a scenario with no finished run, which the next
        // check reports.
        const auto &s = seconds[scenario];
        const auto &mb = megabytes[scenario];
        if (s.empty()) {
            std::printf("%-12s %5d (no run finished)\n", scenario, 0);
            continue;
        }
        std::printf("%-12s %5zu %12.3f %12.3f %12.3f %14.1f\n", scenario, s.size(), median(s),
                    *std::min_element(s.begin(), s.end()), *std::max_element(s.begin(), s.end()),
                    *std::max_element(mb.begin(), mb.end()));
    }
    const auto &dialog = seconds["port-dialog"];
    const auto &dialogMb = megabytes["port-dialog"];
    // The goal counts as met only when the median time and the largest peak both stay within their
    // limits.
    if (!dialog.empty())
        std::printf("goal for the port dialog: %.2f s and %.0f MB -> median %.3f s, peak %.1f MB: %s\n", kGoalSeconds,
                    kGoalMegabytes, median(dialog), *std::max_element(dialogMb.begin(), dialogMb.end()),
                    median(dialog) <= kGoalSeconds && *std::max_element(dialogMb.begin(), dialogMb.end()) <= kGoalMegabytes
                        ? "met"
                        : "missed");
    if (failures)
        std::printf("%d runs did not finish\n", failures);
    // Any failed run gives exit status 1, even when the table shows figures.
    return failures ? 1 : 0;
}
