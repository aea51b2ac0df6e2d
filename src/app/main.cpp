#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "forms/commandline.h"
#include "forms/frmquorpcinterface.h"
#include "sim/simhidplatform.h"
#include "usbplatform.h"

int main(int argc, char** argv) {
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(program));
    QApplication::setApplicationVersion(QStringLiteral(QUOR_VERSION));
    QApplication::setDesktopFileName(QString::fromStdString(program));

    std::unique_ptr<usb::HidPlatform> platform;
    if (line.simulatedUnits > 0)
        platform = sim::makeDemoPlatform(line.simulatedUnits);
    else
        platform = app::makeUsbPlatform();

    forms::frmQUORPCinterface window(*platform);
    window.start();
    return QApplication::exec();
}
