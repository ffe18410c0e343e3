// Start-up of the program against a bare Qt Widgets program showing an empty
// four-page QWizard, side by side in one run on the same X server: the time
// from starting the process to its window being mapped, and the resident
// memory three seconds after the start.
//
//   bench_startup PROGRAM BARE [runs]
//
// Both programs are started alternately, each run in a fresh working
// directory. The X server must have no window manager (Xvfb as started by
// xvfb-run), so that a window is mapped the moment the program asks. The
// benchmark watches the root window for MapNotify through its own X
// connection.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 10;
constexpr int kRssRuns = 3;
constexpr int kRssAfterMs = 3000;
constexpr int kMapTimeoutMs = 10000;
constexpr double kGoalRatio = 1.2;

struct Sample
{
    double mappedMs = -1;
    long rssKiB = -1;
};

pid_t launch(const char* program, const QString& workDir)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(QFile::encodeName(workDir).constData()) != 0)
            ::_exit(126);
        // The program's log lines go nowhere; writing them still counts.
        if (FILE* null = std::freopen("/dev/null", "w", stderr))
            (void)null;
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Milliseconds from `start` until any top-level window is mapped, or -1.
double waitForMap(xcb_connection_t* connection, Clock::time_point start)
{
    const int fd = xcb_get_file_descriptor(connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        const auto waited = Clock::now() - start;
        const int left = kMapTimeoutMs -
                         int(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
        if (left <= 0)
            return -1;
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, 1, left);
    }
}

long residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void finish(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

Sample runOnce(xcb_connection_t* connection, const char* program, bool measureRss)
{
    QTemporaryDir workDir;
    xcb_flush(connection);
    Sample sample;
    const Clock::time_point start = Clock::now();
    const pid_t pid = launch(program, workDir.path());
    sample.mappedMs = waitForMap(connection, start);
    if (measureRss) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kRssAfterMs));
        sample.rssKiB = residentKiB(pid);
    }
    finish(pid);
    return sample;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM BARE [runs]\n", argv[0]);
        return 2;
    }
    // The programs start in working directories of their own.
    const QByteArray paths[2] = {
        QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()),
        QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath())};
    const char* programs[2] = {paths[0].constData(), paths[1].constData()};
    const char* names[2] = {"program", "bare QWizard"};
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultRuns;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X server (run under xvfb-run)\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<double> mapped[2];
    std::vector<double> rss[2];
    // One unmeasured start of each warms the file cache.
    for (const char* program : programs)
        runOnce(connection, program, false);
    for (int run = 0; run < runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            const bool measureRss = run < kRssRuns;
            const Sample sample = runOnce(connection, programs[which], measureRss);
            if (sample.mappedMs >= 0)
                mapped[which].push_back(sample.mappedMs);
            if (sample.rssKiB >= 0)
                rss[which].push_back(double(sample.rssKiB));
        }
    }
    xcb_disconnect(connection);

    std::printf("Start-up, %d alternating runs each (resident memory from the first %d)\n", runs,
                kRssRuns);
    for (int which = 0; which < 2; ++which) {
        std::printf(
            "  %-14s window mapped after median %.1f ms (min %.1f, max %.1f), "
            "resident after %d s %.0f KiB\n",
            names[which], median(mapped[which]),
            mapped[which].empty() ? -1
                                  : *std::min_element(mapped[which].begin(), mapped[which].end()),
            mapped[which].empty() ? -1
                                  : *std::max_element(mapped[which].begin(), mapped[which].end()),
            kRssAfterMs / 1000, median(rss[which]));
    }
    if (mapped[0].empty() || mapped[1].empty() || rss[0].empty() || rss[1].empty()) {
        std::printf("  no figures: a program did not show its window\n");
        return 1;
    }
    const double timeRatio = median(mapped[0]) / median(mapped[1]);
    const double rssRatio = median(rss[0]) / median(rss[1]);
    std::printf("  ratio program / bare: start-up %.2f x, resident memory %.2f x "
                "(goal <= %.1f x: %s, %s)\n",
                timeRatio, rssRatio, kGoalRatio, timeRatio <= kGoalRatio ? "met" : "MISSED",
                rssRatio <= kGoalRatio ? "met" : "MISSED");
    return 0;
}
