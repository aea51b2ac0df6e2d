#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <mutex>

#include "forms/fields.h"
#include "forms/qteventpump.h"

class QComboBox;
class QPushButton;

namespace usb {
class HidPlatform;
class UsbLink;
}  // namespace usb
namespace unit {
class WindowExchange;
}  // namespace unit
namespace sweep {
class SweepMachine;
}  // namespace sweep

namespace forms {

class SweepControls;
class UnitInfo;
class WidgetFields;
class WidgetUnitList;
class ReferenceWindows;
class SweepWorker;

// The operator's main window: the unit list, the unit information, the sweep controls and the
// command console, with all the program's state behind them.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr const char* kCaption = "QUOR PC Interface";

    explicit MainWindow(usb::HidPlatform& platform, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's load handling (start-up steps 1 to 7): interface choice, discovery, two
    // refreshes, the sweep fields and state. List mode runs it again when it is switched off.
    void load();
    // The whole start-up: the load handling, then the window is placed and shown.
    void start();

    // What ending the program does. By default the application's event loop ends, and with it
    // the program, without a question.
    void setEndProgram(std::function<void()> end);

    Fields& fields();
    unit::WindowExchange& commandExchange();
    usb::UsbLink& link();
    SweepControls& sweepControls();
    // Held by every use of the link (and by a test that reads what a platform recorded): the
    // sweep's exchanges run on a thread of their own.
    std::unique_lock<std::recursive_mutex> lockLink() {
        return std::unique_lock<std::recursive_mutex>(m_linkLock);
    }
    // The same, without waiting: not held while an exchange is under way.
    std::unique_lock<std::recursive_mutex> tryLockLink() {
        return std::unique_lock<std::recursive_mutex>(m_linkLock, std::try_to_lock);
    }
    // Whether the sweep has nothing left to send: no run, no command waiting or in flight.
    bool sweepIdle() const;
    bool commandIsDefault() const { return m_commandIsDefault; }

    // What the controls run; src/forms/README.md maps each control's object name to its code.
    void onUsbSelected();
    void onLpt1Selected();
    void onRefreshUnitsToggled();
    void onUpdateInfoToggled();
    void onUnitActivated(int index);
    void onSendCommandClicked();
    void onCommandBoxFocused();
    void onExitClicked();
    void onAboutTriggered();
    void refreshUnitInfo();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    void buildMenus();
    void buildTabOrder();
    void buildSubsystems();
    void connectHandlers();
    void connectSweep();
    void placeOnScreen();
    void makeCommandDefault();
    std::string currentUnitName() const;
    bool handleKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers);

    usb::HidPlatform& m_platform;
    QtEventPump m_pump;
    std::unique_ptr<WidgetFields> m_fields;
    std::unique_ptr<WidgetUnitList> m_unitList;
    std::unique_ptr<usb::UsbLink> m_link;
    std::unique_ptr<unit::WindowExchange> m_exchange;
    std::unique_ptr<UnitInfo> m_unitInfo;
    std::recursive_mutex m_linkLock;
    std::unique_ptr<sweep::SweepMachine> m_sweepMachine;
    std::unique_ptr<SweepWorker> m_sweepWorker;  // ends before the link and exchange it uses
    std::unique_ptr<SweepControls> m_sweep;
    std::unique_ptr<ReferenceWindows> m_referenceWindows;
    std::function<void()> m_endProgram;
    QPushButton* m_sendButton = nullptr;
    QComboBox* m_commandBox = nullptr;
    bool m_commandIsDefault = false;
};

}  // namespace forms
