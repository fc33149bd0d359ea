// Picture preparation figures: our preparation of a generated 4000 x 3000 camera-like JPEG, a
// 1920 x 1080 PNG and an 800 x 480 PNG (accepted without a resize) to the QV-R70's layout, against
// ImageMagick and vipsthumbnail making the same picture from the same file in the same run, and the
// size of our registered PNG against optipng -o2 -nc -nb's. Also the image edit dialog's render of
// one typed size. Wall time is the median of the runs, with the CPU time (all threads, or the
// tool's process) beside it; the machine may be shared, so the ratios of one run are what to read.
// Our figure includes the full-size work copy, which the tools do not write.
// Usage: picture_prepare_bench [--runs N]. A tool that is not installed is skipped, saying so.
#include "app/shell/model_info.h"
#include "pages/common/file_util.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/model_limits.h"
#include "pages/imaging/picture_size.h"
#include "platform/folders.h"

#include <QImage>
#include <QImageWriter>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace qvr;
using Clock = std::chrono::steady_clock;

struct Timing {
    double wall = 0; // seconds
    double cpu = 0;
};

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuOf(const rusage &usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Timing median(std::vector<Timing> runs)
{
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Timing &run : runs)
            values.push_back(run.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Timing::wall), middle(&Timing::cpu)};
}

/* The first of the names found as an executable file on PATH. */
std::optional<fs::path> findTool(std::initializer_list<const char *> names)
{
    const char *path = std::getenv("PATH");
    for (const char *name : names) {
        std::string dirs = path ? path : "";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
    }
    return std::nullopt;
}

/* Runs a program with a fixed argument vector (no shell), its output discarded; false when it
 * cannot start or fails. */
bool runTool(const fs::path &program, const std::vector<std::string> &args, Timing &timing)
{
    std::vector<char *> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return false;
    timing.wall = std::chrono::duration<double>(Clock::now() - start).count();
    timing.cpu = cpuOf(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* A camera-like picture: smooth colour fields with sensor noise, which PNG cannot shrink much. */
QImage noisyPhoto(int width, int height, unsigned seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / width;
            const float v = static_cast<float>(y) / height;
            auto channel = [&](float base) {
                return std::clamp(static_cast<int>(base + noise(random)), 0, 255);
            };
            row[x] = qRgb(channel(128 + 100 * std::sin(6.0f * u + 2.0f * v)),
                          channel(128 + 90 * std::cos(4.0f * v - 3.0f * u)), channel(60 + 150 * u * v));
        }
    }
    return picture;
}

bool save(const QImage &picture, const fs::path &file, const char *format)
{
    QImageWriter writer(QString::fromStdString(file.string()), format);
    writer.setQuality(90);
    return writer.write(picture);
}

struct Case {
    const char *label;
    fs::path file;
};

class Bench {
public:
    Bench(const fs::path &dir, int runs) : dir_(dir), runs_(runs)
    {
        models_.SetModelFolder(pages::fromPath(platform::programDir()));
        loaded_ = models_.LoadModel("QV-R70");
        // ImageMagick 7, then Debian's versioned name of ImageMagick 6's convert (the program itself,
        // never a script standing in for it), then the plain name.
        convert_ = findTool({"magick", "convert-im6.q16", "convert"});
        vips_ = findTool({"vipsthumbnail"});
        optipng_ = findTool({"optipng"});
    }

    bool ready() const { return loaded_; }

    /* Our preparation and each tool's, taking turns run by run so that a change in the machine's
     * load falls on all of them alike. */
    void run(const Case &c)
    {
        imaging::WorkFolder folder;
        if (folder.open(dir_ / "work") != imaging::PrepareResult::Ok) {
            std::printf("%s: the work folder cannot be made\n", c.label);
            return;
        }
        const fs::path out = dir_ / "tool.png";
        std::vector<Tool> tools;
        std::vector<Timing> ours;
        imaging::ImageEntry entry;
        for (int i = 0; i < runs_; ++i) {
            if (i > 0)
                imaging::deletePictureFiles(folder, entry);
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            const auto start = Clock::now();
            const imaging::PrepareResult result = imaging::preparePicture(folder, models_, pages::fromPath(c.file),
                                                                          std::chrono::system_clock::now(), entry);
            Timing timing{std::chrono::duration<double>(Clock::now() - start).count(), 0};
            ::getrusage(RUSAGE_SELF, &after);
            timing.cpu = cpuOf(after) - cpuOf(before);
            if (result != imaging::PrepareResult::Ok) {
                std::printf("%s: %s\n", c.label, imaging::resultName(result));
                return;
            }
            ours.push_back(timing);
            if (i == 0)
                tools = toolsFor(c, entry, out);
            for (Tool &tool : tools) {
                Timing their;
                if (tool.program && !tool.failed && runTool(*tool.program, tool.args, their))
                    tool.runs.push_back(their);
                else
                    tool.failed = true;
            }
        }
        const Timing our = median(ours);
        std::printf("%s -> %dx%d%s\n", c.label, entry.width, entry.height, entry.edited ? " (resized)" : " (own size)");
        std::printf("  ours          %7.3f s  (CPU %.3f s)\n", our.wall, our.cpu);
        for (const Tool &tool : tools) {
            if (!tool.program) {
                std::printf("  %-13s skipped: %s\n", tool.name, tool.why);
            } else if (tool.failed) {
                std::printf("  %-13s skipped: %s failed\n", tool.name, tool.program->c_str());
            } else {
                const Timing their = median(tool.runs);
                std::printf("  %-13s %7.3f s  (CPU %.3f s)  ours/%s %.2f (CPU %.2f)  [%s]\n", tool.name, their.wall,
                            their.cpu, tool.name, our.wall / their.wall, our.cpu / their.cpu,
                            tool.program->filename().c_str());
            }
        }
        compareSize(entry);
        if (entry.edited)
            dialogRender(folder, entry);
        imaging::deletePictureFiles(folder, entry);
        folder.removeIfEmpty();
    }

private:
    struct Tool {
        const char *name = "";
        std::optional<fs::path> program;
        std::vector<std::string> args;
        const char *why = "not installed";
        std::vector<Timing> runs;
        bool failed = false;
    };

    /* The tools' commands for the same steps: the picture from the same file at the size we chose,
     * as a PNG file (ImageMagick's with RGBA pixels, as ours). */
    std::vector<Tool> toolsFor(const Case &c, const imaging::ImageEntry &entry, const fs::path &out) const
    {
        const std::string size = std::to_string(entry.width) + "x" + std::to_string(entry.height) + "!";
        std::vector<std::string> convertArgs{c.file.string()};
        if (entry.edited)
            convertArgs.insert(convertArgs.end(), {"-resize", size});
        convertArgs.insert(convertArgs.end(), {"-define", "png:color-type=6", out.string()});
        std::vector<Tool> tools(2);
        tools[0].name = "ImageMagick";
        tools[0].program = convert_;
        tools[0].args = convertArgs;
        tools[1].name = "libvips";
        tools[1].program = vips_;
        tools[1].args = {c.file.string(), "-s", size, "-o", out.string()};
        if (!entry.edited) {
            tools[1].program.reset();
            tools[1].why = "vipsthumbnail only makes resized pictures";
        }
        return tools;
    }

    void compareSize(const imaging::ImageEntry &entry)
    {
        if (!optipng_) {
            std::printf("  PNG size      skipped: optipng not installed\n");
            return;
        }
        const fs::path optimised = dir_ / "optipng.png";
        fs::remove(optimised);
        Timing timing;
        const fs::path registered = pages::toPath(entry.registeredPath);
        const std::vector<std::string> args{"-o2", "-nc", "-nb", "-force", "-quiet", "-out", optimised.string(),
                                            registered.string()};
        if (!runTool(*optipng_, args, timing)) {
            std::printf("  PNG size      skipped: optipng failed\n");
            return;
        }
        const auto theirs = fs::file_size(optimised);
        std::printf("  PNG size      ours %d bytes, optipng -o2 -nc -nb %ju bytes: ratio %.4f\n", entry.fileSize,
                    static_cast<std::uintmax_t>(theirs), static_cast<double>(entry.fileSize) / theirs);
    }

    /* The dialog's work for one typed size: render the kept picture at a new size and write it. */
    void dialogRender(imaging::WorkFolder &folder, imaging::ImageEntry entry)
    {
        imaging::PictureEditor editor(folder, entry);
        if (editor.load() != imaging::PrepareResult::Ok || editor.makeEditCopy() != imaging::PrepareResult::Ok) {
            std::printf("  dialog        skipped: the edit copy cannot be made\n");
            return;
        }
        std::vector<Timing> runs;
        const imaging::PixelSize layout = imaging::readLayout(models_, 0);
        for (int i = 0; i < runs_; ++i) {
            // Sizes as typed, one digit at a time, ending at the layout's width.
            const imaging::PixelSize size =
                imaging::sizeForWidth(editor.natural(), layout, layout.width - 1 - i);
            const auto start = Clock::now();
            std::int64_t bytes = 0;
            if (editor.render(size, bytes) != imaging::PrepareResult::Ok)
                break;
            runs.push_back({std::chrono::duration<double>(Clock::now() - start).count(), 0});
        }
        editor.discard();
        if (!runs.empty())
            std::printf("  dialog render %7.3f s per typed size (decoded picture kept, no file read)\n",
                        median(runs).wall);
    }

    fs::path dir_;
    int runs_;
    shell::CModelInfoManager models_;
    bool loaded_ = false;
    std::optional<fs::path> convert_, vips_, optipng_;
};

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    char pattern[] = "/tmp/picture-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const Case cases[] = {
        {"camera photo 4000x3000 JPEG", dir / "photo.jpg"},
        {"screen 1920x1080 PNG", dir / "screen.png"},
        {"picture 800x480 PNG", dir / "within.png"},
    };
    if (!save(noisyPhoto(4000, 3000, 1), cases[0].file, "JPEG") ||
        !save(noisyPhoto(1920, 1080, 2), cases[1].file, "PNG") || !save(noisyPhoto(800, 480, 3), cases[2].file, "PNG")) {
        std::fprintf(stderr, "the pictures cannot be made in %s\n", dir.c_str());
        return 1;
    }
    Bench bench(dir, runs);
    if (!bench.ready()) {
        std::fprintf(stderr, "ModelInfo_QV-R70.json is not beside the program\n");
        return 1;
    }
    std::printf("picture preparation to the QV-R70's first layout, median of %d runs\n", runs);
    for (const Case &c : cases)
        bench.run(c);
    fs::remove_all(dir);
    return 0;
}
