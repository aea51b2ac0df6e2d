// The floor of the console's processor time per sweep step: the least a Qt window can do for
// one step, measured beside the console in the same session. One window with one text box; every
// step writes a set-frequency command through hidapi, reads the reply, shows the frequency with
// one setText and waits the dwell on a precise Qt timer counted from the reply. It sweeps from
// its start until it is ended.
//
// Usage: minimalconsole [DWELL_MS]   (the stand-in hidapi library of this folder is its unit)
#include <hidapi.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned short kVendorId = 0x04D8;
constexpr unsigned short kProductId = 0x003F;
constexpr int kReplyLimitMs = 1000;

class MinimalWindow : public QMainWindow {
  public:
    MinimalWindow(hid_device* unit, int dwellMs) : m_unit(unit), m_dwellMs(dwellMs) {
        setWindowTitle(QStringLiteral("minimal console"));
        m_field = new QLineEdit(this);
        setCentralWidget(m_field);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
    }

    void step() {
        const std::string mhz = std::to_string(2000 + 50 * (m_step++ % 41));
        std::array<unsigned char, 65> report{};
        const std::string command = "F" + mhz;
        std::copy(command.begin(), command.end(), report.begin() + 1);
        hid_write(m_unit, report.data(), report.size());
        hid_read_timeout(m_unit, report.data(), report.size(), kReplyLimitMs);
        m_field->setText(QString::fromStdString(mhz + ".000000"));
        m_timer.start(m_dwellMs);
    }

  private:
    hid_device* m_unit;
    int m_dwellMs;
    QLineEdit* m_field = nullptr;
    QTimer m_timer;
    unsigned m_step = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int dwellMs = argc > 1 ? std::atoi(argv[1]) : 20;
    hid_init();
    hid_device_info* found = hid_enumerate(kVendorId, kProductId);
    hid_device* unit = found != nullptr ? hid_open_path(found->path) : nullptr;
    hid_free_enumeration(found);
    if (unit == nullptr) {
        std::fprintf(stderr, "minimalconsole: no unit\n");
        return 2;
    }
    MinimalWindow window(unit, dwellMs);
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.step(); });
    const int result = app.exec();
    hid_close(unit);
    return result;
}
