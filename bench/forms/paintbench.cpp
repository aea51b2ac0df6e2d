// What one sweep step costs the main window: the paint events it causes (which widgets, what
// region) and the processor time per step, with one
// simulated unit answering after 1 ms and a 20 ms dwell (or the dwell in ms given as the only
// argument). Runs on the platform QT_QPA_PLATFORM names (offscreen when unset); under callgrind,
// collect "forms::SweepWorker::wake()" and the worker's thread for the sweep alone.
//
// The same steps cost more processor time at a longer dwell: while the processor sleeps, what the
// step had in its caches is lost, and the next step fetches it from memory again. Run at 1 ms and
// at 20 ms, the difference is that cost.
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "forms/fields.h"
#include "forms/mainwindow.h"
#include "forms/sweepcontrols.h"
#include "shownwindow.h"
#include "sim/simhidplatform.h"

namespace {

using Clock = std::chrono::steady_clock;
using forms::Control;
constexpr int kSteps = 200;
constexpr int kDefaultDwellMs = 20;
constexpr int kMaxDwellMs = 1000;

// The dwell asked for on the command line, or the default when none or no usable one is given.
int dwellMs(int argc, char** argv) {
    if (argc < 2) return kDefaultDwellMs;
    char* end = nullptr;
    const long ms = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || ms < 1 || ms > kMaxDwellMs) return kDefaultDwellMs;
    return static_cast<int>(ms);
}

struct PaintTally {
    int events = 0;
    long long pixels = 0;  // area of the painted regions, summed
    QRect bounds;          // of the last region, in the widget's coordinates
};

class PaintCounter : public QObject {
  public:
    std::map<std::string, PaintTally> tallies;
    int updateRequests = 0;
    bool counting = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!counting) return false;
        if (event->type() == QEvent::UpdateRequest) ++updateRequests;
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        const QRegion& region = static_cast<QPaintEvent*>(event)->region();
        std::string name = watched->objectName().toStdString();
        if (name.empty()) name = std::string("(") + watched->metaObject()->className() + ")";
        PaintTally& tally = tallies[name];
        ++tally.events;
        for (const QRect& r : region)
            tally.pixels += static_cast<long long>(r.width()) * r.height();
        tally.bounds = region.boundingRect();
        return false;
    }
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int dwell = dwellMs(argc, argv);

    sim::SimHidPlatform platform;
    platform.setDefaultLatency(std::chrono::microseconds(1000));
    platform.addUnit();
    forms::MainWindow window(platform);
    bench::startAndWaitUntilShown(window);

    forms::Fields& fields = window.fields();
    fields.setText(Control::txtStartFreq, "2000");
    fields.setText(Control::txtStopFreq, std::to_string(2000 + 50 * (kSteps - 1)));
    fields.setText(Control::txtStepSize, "50");
    fields.setText(Control::txtDwellTime, std::to_string(dwell));
    fields.setChecked(Control::optSingleSweep, true);
    // Let the window settle: the field changes above are painted before counting starts.
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    PaintCounter counter;
    app.installEventFilter(&counter);
    counter.counting = true;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point wallBefore = Clock::now();
    window.sweepControls().run();
    while (!window.sweepIdle()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;
    counter.counting = false;

    std::printf("platform %s, %d steps at %d ms dwell, unit replying in 1 ms\n",
                qPrintable(QApplication::platformName()), kSteps, dwell);
    int events = 0;
    long long pixels = 0;
    for (const auto& [name, tally] : counter.tallies) {
        events += tally.events;
        pixels += tally.pixels;
        std::printf("  %-22s %6.2f paints/step %8.0f px/step  last region %dx%d+%d+%d\n",
                    name.c_str(), double(tally.events) / kSteps, double(tally.pixels) / kSteps,
                    tally.bounds.width(), tally.bounds.height(), tally.bounds.x(),
                    tally.bounds.y());
    }
    std::printf("paint events per step          %8.2f\n", double(events) / kSteps);
    std::printf("pixels painted per step        %8.0f\n", double(pixels) / kSteps);
    std::printf("update requests per step       %8.2f\n", double(counter.updateRequests) / kSteps);
    std::printf("processor time per step        %8.3f ms  (%.2f %% of a core)\n",
                1000.0 * cpu / kSteps, 100.0 * cpu / wall);
    return 0;
}
