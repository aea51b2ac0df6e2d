#pragma once

#include <QMainWindow>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "forms/fields.h"
#include "forms/qteventpump.h"

class QAction;
class QComboBox;
class QPushButton;
class QTimer;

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
class JobFields;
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

    // Simulated units answer as units do: the title is what says they are not hardware.
    void markSimulated(bool simulated);

    // The window's load handling (start-up steps 1 to 7): interface choice, discovery, two
    // refreshes, the sweep fields and state. List mode runs it again when it is switched off. Like
    // every exchange of the window it runs on the exchange worker's thread: it returns at once,
    // and its writes reach the widgets as events; then follows when it has ended.
    void load(std::function<void()> then = {});
    // The whole start-up: the load handling, then the window is placed and shown. Returns at
    // once; the window shows when the load handling has ended.
    void start();

    // What ending the program does. By default the application's event loop ends, and with it
    // the program, without a question.
    void setEndProgram(std::function<void()> end);

    Fields& fields();
    unit::WindowExchange& commandExchange();
    usb::UsbLink& link();
    SweepControls& sweepControls();
    // Held by every use of the link (and by a test that reads what a platform recorded): every
    // exchange runs on the exchange worker's thread.
    std::unique_lock<std::recursive_mutex> lockLink() {
        return std::unique_lock<std::recursive_mutex>(m_linkLock);
    }
    // The same, without waiting: not held while an exchange is under way.
    std::unique_lock<std::recursive_mutex> tryLockLink() {
        return std::unique_lock<std::recursive_mutex>(m_linkLock, std::try_to_lock);
    }
    // Whether the sweep has nothing left to send: no run, no command waiting or in flight.
    bool sweepIdle() const;
    // Whether a job of the window's exchanges (refresh, Send, Self Test, unit choice, discovery,
    // NOVO dump, load handling) is under way or operator actions wait for one to end. Tests wait
    // for this to turn false before they read what a click did.
    bool exchangesPending() const { return m_jobRunning || !m_waiting.empty(); }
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
    void onPrintNovoTriggered();
    // File > Save Sweep Log as CSV: the last sweep's steps into a file the operator chooses.
    void onSaveSweepLogTriggered();
    // Writes the last sweep's steps as CSV to `path`; says on the status line how it went.
    bool saveSweepLog(const QString& path);
    // The unit information refresh as a job; then follows when it has ended.
    void refreshUnitInfo(std::function<void()> then = {});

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
    // The status line tells where the window's own sweep is while it runs, and nothing of it
    // after; a report written there meanwhile stays.
    void beginSweepProgress();
    void showSweepProgress();
    void placeOnScreen();
    void makeCommandDefault();
    void focusCommandBox();
    std::string currentUnitName() const;

    // The window's exchanges run as jobs on the exchange worker's thread, one at a time; an
    // operator action that comes while one runs waits for it (whenIdle), as a click waited while
    // the window's thread exchanged. A job reads and writes the fields through m_jobFields.
    void whenIdle(std::function<void()> action);
    void startJob(std::function<void()> job, std::function<void()> then = {});
    void jobEnded(const std::function<void()>& then);
    void sendCommand();
    // The jobs' parts, on the worker's thread.
    void loadOnWorker();
    void usbSelectedOnWorker();
    void lpt1SelectedOnWorker();
    void discoverOnWorker();
    void noteCurrentUnitOnWorker();
    bool handleKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers);

    usb::HidPlatform& m_platform;
    QtEventPump m_pump;
    std::unique_ptr<WidgetFields> m_fields;
    std::unique_ptr<WidgetUnitList> m_unitList;
    std::unique_ptr<usb::UsbLink> m_link;
    std::unique_ptr<unit::WindowExchange> m_exchange;
    std::unique_ptr<JobFields> m_jobFields;
    std::unique_ptr<UnitInfo> m_unitInfo;
    std::recursive_mutex m_linkLock;
    std::unique_ptr<sweep::SweepMachine> m_sweepMachine;
    std::unique_ptr<SweepWorker> m_sweepWorker;  // ends before the link and exchange it uses
    std::unique_ptr<SweepControls> m_sweep;
    std::unique_ptr<ReferenceWindows> m_referenceWindows;
    std::function<void()> m_endProgram;
    QAction* m_saveSweepLog = nullptr;  // disabled until a sweep has sent a step
    QPushButton* m_sendButton = nullptr;
    QComboBox* m_commandBox = nullptr;
    bool m_commandIsDefault = false;
    bool m_jobRunning = false;
    std::deque<std::function<void()>> m_waiting;
    int m_currentUnit = 0;  // the number of the link's current unit as the jobs last saw it
    QTimer* m_progressTimer = nullptr;
    std::chrono::steady_clock::time_point m_runBegun;
    QString m_progressShown;  // the status line's sweep words, while it shows them
};

}  // namespace forms
