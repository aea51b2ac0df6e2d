#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/logsetup.h"
#include "forms/commandline.h"
#include "forms/mainwindow.h"
#include "sim/faultscript.h"
#include "sim/simulatedplatform.h"
#include "usb/tracefile.h"
#include "usb/tracingplatform.h"
#include "usbplatform.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// A window program of Windows starts without a console. Started from a command prompt, it
// prints --help, --version and its errors there, unless its output is redirected already.
void printToTheStartingConsole() {
    const auto unset = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool out = unset(STD_OUTPUT_HANDLE), err = unset(STD_ERROR_HANDLE);
    if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) std::freopen("CONOUT$", "w", stdout);
    if (err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    printToTheStartingConsole();
#endif
    const std::string program = "quor-console";
    const forms::CommandLine line = forms::CommandLine::parse({argv + 1, argv + argc});
    switch (line.action) {
        case forms::CommandLine::Action::Help:
            std::fputs(forms::CommandLine::usage(program).c_str(), stdout);
            return 0;
        case forms::CommandLine::Action::Version:
            std::printf("%s %s\n", program.c_str(), QUOR_VERSION);
            return 0;
        case forms::CommandLine::Action::Error:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                         line.error.c_str(), program.c_str());
            return 2;
        case forms::CommandLine::Action::Run:
            break;
    }
    core::startLogging(program, line.logLevel);

    // A fault script is read before any window: its errors need no display.
    std::unique_ptr<usb::HidPlatform> platform;
    if (line.simulatedUnits > 0) {
        try {
            platform = sim::makeSimulatedPlatform(line.simulatedUnits, line.faultFile,
                                                  std::getenv(sim::kFaultVariable));
        } catch (const sim::FaultScriptError& e) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
            return 2;
        }
    } else {
        platform = app::makeUsbPlatform();
    }

    // A sweep repaints one small field every step. From shared memory Qt must make a round trip
    // to the X server before it paints a place the server may still be reading, which wakes two
    // threads at every step; a few kilobytes sent through the connection need no answer. Drawing
    // looks the same either way; a user's own setting stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(program));
    QApplication::setApplicationVersion(QStringLiteral(QUOR_VERSION));
    QApplication::setDesktopFileName(QString::fromStdString(program));

    std::unique_ptr<usb::TracingPlatform> traced;
    if (const auto file = usb::chosenTraceFile(line.traceFile, std::getenv(usb::kTraceVariable))) {
        const std::string title =
            program + " " + QUOR_VERSION + (line.simulatedUnits > 0 ? " (simulated units)" : "");
        try {
            traced = usb::TracingPlatform::toFile(*platform, *file, title);
        } catch (const usb::TraceFileError& e) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
            return 2;
        }
    }

    forms::MainWindow window(traced ? *traced : *platform);
    window.markSimulated(line.simulatedUnits > 0);
    window.start();
    return QApplication::exec();
}
