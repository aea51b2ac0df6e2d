// A soak of the whole main window: random operator actions against simulated units that fail in
// every way a unit can, while sweeps run, for a bounded time. QUOR_SOAK_SEED replays a run's
// choices; QUOR_SOAK_SECONDS sets its length; QUOR_SOAK_TRACE lists every action as it starts.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forms/mainwindow.h"
#include "listeditor.h"
#include "sim/simhidplatform.h"
#include "usb/usblink.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kDefaultSeed = 20261214;
constexpr double kDefaultSeconds = 45.0;
// A unit that stopped answering costs the window one reply time limit (1 s), and nothing else
// may hold it longer than that plus some slack.
constexpr milliseconds kLatenessBound{1500};
constexpr milliseconds kBeat{100};
// An operator's next action that comes this late found the window busy.
constexpr milliseconds kBusy{150};
// Sweeps nest inside one another's dwell; beyond this depth the operator presses Stop instead.
constexpr int kMaxDepth = 6;
// Time the window gets to unwind every sweep after the last Stop.
constexpr milliseconds kWindDownLimit{20000};

struct Settings {
    std::uint64_t seed = kDefaultSeed;
    double seconds = kDefaultSeconds;
};

Settings settingsFromEnvironment() {
    Settings s;
    if (const char* seed = std::getenv("QUOR_SOAK_SEED"); seed != nullptr && *seed != '\0')
        s.seed = std::strtoull(seed, nullptr, 0);
    if (const char* seconds = std::getenv("QUOR_SOAK_SECONDS");
        seconds != nullptr && *seconds != '\0')
        s.seconds = std::max(1.0, std::strtod(seconds, nullptr));
    return s;
}

struct UnitPlan {
    const char* product;
    const char* serial;
    double fmin;
    double fmax;
    const char* reference;
    bool levelOption;
};

// Serial numbers include ones that must not become paths when they name a list file.
constexpr UnitPlan kUnits[] = {
    {"QUOR-2-20", "10237", 2000.0, 20000.0, "ExtXtal", true},
    {"VELD-0.5-6", "../10244", 500.0, 6000.0, "Int", false},
    {"QUOR-6-18", "A B.", 6000.0, 18000.0, "Ext", true},
    {"VELD-1-12", "10258", 1000.0, 12000.0, "Int", false},
};

class Soak {
  public:
    explicit Soak(Settings settings) : m_settings(settings), m_rng(settings.seed) {}

    void run();

  private:
    using Action = std::function<void()>;
    struct Choice {
        const char* name;
        int weight;
        Action act;
    };

    int pick(int n) { return n <= 0 ? 0 : static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T>
    const T& oneOf(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
    }

    void buildBus();
    void buildChoices();
    void tick();
    void perform(const Choice& choice);
    void finish();
    void beat();
    void dismissModal();
    void checkHandles(const std::string& when);
    void finalChecks();

    template <class T = QWidget>
    T* control(const char* name) const {
        return m_window->findChild<T*>(QLatin1String(name));
    }
    void click(const char* name);
    void settle();
    void typeInto(QLineEdit* edit, const QString& text);
    QString fieldText(const char* field);
    QString commandText();
    void exitRequest(const std::function<void()>& how);
    void unitFault();
    void referenceWindowButton();

    Settings m_settings;
    std::mt19937_64 m_rng;
    QTemporaryDir m_folder;
    std::unique_ptr<ListEditor> m_editor;
    sim::SimHidPlatform m_sim;
    std::unique_ptr<forms::MainWindow> m_window;
    std::vector<Choice> m_choices;
    std::vector<Choice> m_faults;
    int m_totalWeight = 0;
    int m_faultWeight = 0;
    int m_unitCount = 0;
    std::vector<bool> m_unplugged;  // index k - 1

    QEventLoop m_loop;
    QTimer m_heartbeat;
    QTimer m_dismisser;
    Clock::time_point m_endAt;
    Clock::time_point m_lastBeat;
    Clock::time_point m_tickDue;
    Clock::duration m_worstLateness{};
    std::string m_latestAction = "start";
    std::string m_worstLateAction;
    bool m_trace = std::getenv("QUOR_SOAK_TRACE") != nullptr;
    Clock::time_point m_started = Clock::now();
    bool m_finishing = false;
    int m_depth = 0;
    int m_maxDepth = 0;
    int m_ends = 0;
    int m_exitRequests = 0;
    int m_handleFaults = 0;
    int m_pdfCount = 0;
    QWidget* m_modalSeen = nullptr;
    int m_modalTicks = 0;
    std::map<std::string, int> m_counts;
    std::deque<std::string> m_recent;
};

void Soak::settle() {
    // The window's exchanges run on its worker's thread; the checks read what they left.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_window->exchangesPending(); }, 30000));
}

void Soak::click(const char* name) {
    if (auto* button = control<QAbstractButton>(name)) QTest::mouseClick(button, Qt::LeftButton);
}

void Soak::typeInto(QLineEdit* edit, const QString& text) {
    if (edit == nullptr) return;
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (chance(20)) {
        edit->insert(text);  // pasted: control characters and all
        return;
    }
    for (const QChar c : text) {
        if (c.unicode() < 0x20) continue;
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QString Soak::fieldText(const char* field) {
    const bool dwell = std::string_view(field) == "txtDwellTime";
    if (dwell) {
        // Dwells stay short: a sweep sees Stop only after its dwell, by design.
        static const std::vector<QString> kDwells = {
            "0",   "1", "5",    "30",  "12.5", "-5", "1e-3",
            "abc", "",  " 1 5", "2,5", "N/A",  "١٢", "0x10",
        };
        if (chance(60)) return QString::number(pick(31));
        return oneOf(kDwells);
    }
    const UnitPlan& plan = kUnits[static_cast<std::size_t>(pick(m_unitCount))];
    const double span = plan.fmax - plan.fmin;
    if (std::string_view(field) == "txtStepSize") {
        static const std::vector<QString> kSteps = {
            "0", "-50", "1e-300", "1e308", "abc", "", "N/A", "-0", "1e999", "∞", "5e",
        };
        if (chance(75)) return QString::number(span / (1 + pick(40)), 'f', pick(7));
        return oneOf(kSteps);
    }
    static const std::vector<QString> kFrequencies = {
        "",  "abc",   "-1e308",    "1e308",  "1e999",     "-0",
        "0", "N/A",   " 2 5 0 0 ", "2500,5", "nan",       "inf",
        "Ω", "2e3.5", "--5",       "\t3000", "0.0000001", "99999999999999999999",
    };
    const int kind = pick(10);
    if (kind < 6) return QString::number(plan.fmin + span * pick(1001) / 1000.0, 'f', pick(7));
    if (kind < 8) return QString::number(plan.fmin - 200 + pick(static_cast<int>(span) + 400));
    return oneOf(kFrequencies);
}

QString Soak::commandText() {
    static const std::vector<QString> kKnown = {
        "SR", "?",  "T",  "ST",  "R0000", "R0001", "R0016", "R2047", "R9999", "POWERON", "POWEROFF",
        "SP", "V3", "V0", "MS7", "MR7",   "MR99",  "L5",    "F",     "F-1",   "F1e999",  "r0003",
    };
    static const std::vector<QString> kOdd = {
        "", " ", "Fé", "Ω", "周波数", "\U0001F600", "ÿÿÿÿ", "F2500\tX", "R\u00A0001",
    };
    switch (pick(8)) {
        case 0:
        case 1:
        case 2:
            return oneOf(kKnown);
        case 3:
            return QStringLiteral("F%1").arg(1000 + pick(19000)) + (chance(50) ? ".5" : "");
        case 4:
            return QStringLiteral("R%1").arg(pick(2100), 4, 10, QLatin1Char('0'));
        case 5:
            return oneOf(kOdd);
        case 6: {
            QString text;
            for (int i = 0, n = 65 + pick(250); i < n; ++i) text += QChar(0x21 + pick(94));
            return text;
        }
        default: {
            QString text;
            for (int i = 0, n = pick(20); i < n; ++i) text += QChar(0x20 + pick(95));
            return text;
        }
    }
}

void Soak::exitRequest(const std::function<void()>& how) {
    ++m_exitRequests;
    how();
}

void Soak::referenceWindowButton() {
    std::vector<QDialog*> shown;
    for (const char* name : {"frmCommands", "frmConnections", "frmNOVOmap"}) {
        if (auto* w = control<QDialog>(name); w != nullptr && w->isVisible()) shown.push_back(w);
    }
    if (shown.empty()) return;
    QDialog* w = oneOf(shown);
    const char* button = chance(70) ? "cmdOK" : "cmdprint";
    if (auto* b = w->findChild<QAbstractButton*>(QLatin1String(button)))
        QTest::mouseClick(b, Qt::LeftButton);
}

void Soak::unitFault() {
    // The simulated units are changed only between exchanges: the sweep's exchanges run on a
    // thread of their own. While one is under way the fault waits for a later turn, so the
    // window's thread is never held for a reply limit.
    const auto link = m_window->tryLockLink();
    if (!link.owns_lock()) return;
    const int k = 1 + pick(m_unitCount);
    const auto i = static_cast<std::size_t>(k - 1);
    const int kind = pick(6);
    if (m_trace) {
        static const char* kKinds[] = {"unplug or plug back", "silence",       "answer again",
                                       "soft reset",          "spoil replies", "latency"};
        std::fprintf(stderr, "soak:   unit %d: %s\n", k, kKinds[kind]);
    }
    switch (kind) {
        case 0:
            if (m_unplugged[i]) {
                m_sim.plugBack(k);
            } else {
                m_sim.unplug(k);
            }
            m_unplugged[i] = !m_unplugged[i];
            break;
        case 1:
            m_sim.setNeverAnswers(k, true);
            break;
        case 2:
            m_sim.setNeverAnswers(k, false);
            break;
        case 3:
            m_sim.softReset(k);
            break;
        case 4: {
            constexpr sim::ReplyFault kFaults[] = {sim::ReplyFault::None, sim::ReplyFault::None,
                                                   sim::ReplyFault::Binary,
                                                   sim::ReplyFault::FullNoNul};
            m_sim.setReplyFault(k, kFaults[pick(4)]);
            break;
        }
        default:
            m_sim.setLatency(k, std::chrono::microseconds(pick(3000)));
            break;
    }
}

void Soak::buildChoices() {
    auto button = [this](const char* name) { return [this, name] { click(name); }; };
    auto menu = [this](const char* name) {
        return [this, name] {
            if (auto* action = control<QAction>(name)) action->trigger();
        };
    };
    auto edit = [this](const char* name) {
        return [this, name] { typeInto(control<QLineEdit>(name), fieldText(name)); };
    };
    auto pressField = [this] {
        static const char* kFields[] = {"txtStartFreq", "txtStopFreq", "txtStepSize",
                                        "txtDwellTime"};
        if (auto* field = control<QLineEdit>(kFields[pick(4)]))
            QTest::mouseClick(field, Qt::LeftButton);
    };
    auto console = [this] {
        auto* box = control<QComboBox>("cboCommand");
        if (box == nullptr) return;
        typeInto(box->lineEdit(), commandText());
        if (chance(50)) {
            click("cmdCommand");
        } else {
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        }
    };
    auto chooseUnit = [this] {
        auto* box = control<QComboBox>("cboUnitNumber");
        if (box == nullptr || box->count() == 0) return;
        const int index = pick(box->count());
        box->setCurrentIndex(index);
        emit box->activated(index);  // as when the operator picks it from the list
    };

    m_choices = {
        {"Run", 5, button("cmdRunSweep")},
        {"Stop", 5, button("cmdStopSweep")},
        {"Reset", 2, button("cmdResetSweep")},
        {"Step Up", 3, button("cmdStepUp")},
        {"Step Down", 3, button("cmdStepDown")},
        {"Edit List", 1, button("cmdEditList")},
        {"Self Test", 1, button("cmdSelfTest")},
        {"Refresh", 2, button("chkRefreshUnits")},
        {"Update Info", 2, button("chkUpdateInfo")},
        {"List Mode", 3, button("chkListMode")},
        {"Auto Sweep", 2, button("optAutoSweep")},
        {"Single Sweep", 2, button("optSingleSweep")},
        {"Manual Sweep", 2, button("optManualSweep")},
        {"USB", 1, button("optUSB")},
        {"View NOVO", 1, menu("PrintNOVO")},
        {"Commands List", 1, menu("commands")},
        {"Connections List", 1, menu("connections")},
        {"NOVO Location List", 1, menu("NOVOloc")},
        {"About", 1, menu("About")},
        {"reference window button", 3, [this] { referenceWindowButton(); }},
        {"edit Start", 2, edit("txtStartFreq")},
        {"edit Stop", 2, edit("txtStopFreq")},
        {"edit Step", 2, edit("txtStepSize")},
        {"edit Dwell", 2, edit("txtDwellTime")},
        {"edit Current", 1, edit("txtCurrentFreq")},
        {"click a sweep field", 1, pressField},
        {"console", 5, console},
        {"choose unit", 2, chooseUnit},
        {"Exit button", 1, [this] { exitRequest([this] { click("cmdexit"); }); }},
        {"Exit menu", 1, [this, menu] { exitRequest(menu("Exit")); }},
        {"Escape", 1,
         [this] { exitRequest([this] { QTest::keyClick(control("txtModel"), Qt::Key_Escape); }); }},
    };
    m_faults = {{"unit fault", 1, [this] { unitFault(); }}};
    for (const Choice& c : m_choices) m_totalWeight += c.weight;
    // About one action in eight spoils a unit.
    m_faultWeight = m_totalWeight / 7;
}

void Soak::buildBus() {
    m_unitCount = 2 + pick(3);
    m_sim.setDefaultLatency(std::chrono::microseconds(200 + pick(1800)));
    // Interfaces that are not units sit between them: discovery must close what it does not keep.
    m_sim.addUnopenableDevice();
    for (int k = 0; k < m_unitCount; ++k) {
        const UnitPlan& plan = kUnits[k];
        sim::UnitConfig config;
        config.productString = plan.product;
        config.serialNumber = plan.serial;
        config.fmin = plan.fmin;
        config.fmax = plan.fmax;
        config.reference = plan.reference;
        config.levelOption = plan.levelOption;
        m_sim.addUnit(std::move(config));
        if (k == 0) m_sim.addForeignProductDevice();
    }
    m_sim.addLookalikeDevice();
    m_sim.addPermissionDeniedUnit();
    m_unplugged.assign(static_cast<std::size_t>(m_unitCount), false);
}

void Soak::checkHandles(const std::string& when) {
    // Between exchanges only: discovery runs on the window's exchange worker, holding the link.
    const auto link = m_window->tryLockLink();
    if (!link.owns_lock()) return;
    const int open = m_sim.openHandleCount();
    const int listed = m_window->link().unitCount();
    if (open == listed) return;
    if (++m_handleFaults <= 5) {
        ADD_FAILURE() << open << " handles open for " << listed << " listed units " << when;
    }
}

void Soak::perform(const Choice& choice) {
    m_latestAction = choice.name;
    if (m_trace)
        std::fprintf(
            stderr, "soak: %lld ms depth %d: %s\n",
            static_cast<long long>(
                std::chrono::duration_cast<milliseconds>(Clock::now() - m_started).count()),
            m_depth, choice.name);
    ++m_counts[choice.name];
    m_recent.emplace_back(choice.name);
    if (m_recent.size() > 30) m_recent.pop_front();
    checkHandles(std::string("before ") + choice.name);
    ++m_depth;
    m_maxDepth = std::max(m_maxDepth, m_depth);
    choice.act();
    --m_depth;
    checkHandles(std::string("after ") + choice.name);
}

void Soak::tick() {
    if (m_finishing) return;
    if (Clock::now() >= m_endAt) {
        finish();
        return;
    }
    // An operator waits for a window that was busy before clicking again; acting at once would
    // add two freezes into one and measure the operator rather than the window.
    const bool windowWasBusy = Clock::now() - m_tickDue > kBusy;
    // The next action is due whether or not this one returns soon: a Run stays here until its
    // sweep ends, and the operator goes on acting meanwhile.
    const int wait = 2 + pick(40);
    m_tickDue = Clock::now() + milliseconds(wait);
    QTimer::singleShot(wait, m_window.get(), [this] { tick(); });
    // A modal box blocks the main window for the operator too.
    if (windowWasBusy || QApplication::activeModalWidget() != nullptr) return;

    if (m_depth >= kMaxDepth) {
        perform({"Stop at depth", 0, [this] { click("cmdStopSweep"); }});
        return;
    }
    int roll = pick(m_totalWeight + m_faultWeight);
    if (roll >= m_totalWeight) {
        perform(m_faults.front());
        return;
    }
    for (const Choice& c : m_choices) {
        if (roll < c.weight) {
            perform(c);
            return;
        }
        roll -= c.weight;
    }
}

void Soak::finish() {
    if (QApplication::activeModalWidget() != nullptr) {
        QTimer::singleShot(50, m_window.get(), [this] { finish(); });
        return;
    }
    m_finishing = true;
    {
        const auto link = m_window->lockLink();
        for (int k = 1; k <= m_unitCount; ++k) {
            if (m_unplugged[static_cast<std::size_t>(k - 1)]) m_sim.plugBack(k);
            m_sim.setNeverAnswers(k, false);
            m_sim.setReplyFault(k, sim::ReplyFault::None);
        }
    }
    m_unplugged.assign(m_unplugged.size(), false);
    perform({"final Stop", 0, [this] { click("cmdStopSweep"); }});
    m_loop.quit();
}

void Soak::beat() {
    const auto now = Clock::now();
    const auto lateness = now - m_lastBeat - kBeat;
    m_lastBeat = now;
    if (m_trace && lateness > milliseconds(500))
        std::fprintf(
            stderr, "soak: a timer answered %lld ms late\n",
            static_cast<long long>(std::chrono::duration_cast<milliseconds>(lateness).count()));
    if (lateness > m_worstLateness) {
        m_worstLateness = lateness;
        m_worstLateAction = m_latestAction;
    }
}

// Answers whatever modal box is up after a few ticks, with a random one of its buttons; a save
// dialog gets a fresh file in the temporary folder or is cancelled.
void Soak::dismissModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != m_modalSeen) {
        m_modalSeen = modal;
        m_modalTicks = 0;
    }
    if (modal == nullptr || ++m_modalTicks < 2 + pick(3)) return;
    ++m_counts[std::string("dismiss ") + modal->metaObject()->className()];
    if (m_trace)
        std::fprintf(stderr, "soak: dismissing %s \"%s\"\n", modal->metaObject()->className(),
                     qPrintable(modal->windowTitle()));
    // Answered from the event loop, not from here: an answer may open the next modal box, whose
    // own loop would otherwise run inside this timer's handling and never see this timer again.
    QPointer<QWidget> target(modal);
    std::function<void()> answer = [target] {
        if (target) target->close();
    };
    if (auto* box = qobject_cast<QMessageBox*>(modal);
        box != nullptr && !box->buttons().isEmpty()) {
        if (m_trace) std::fprintf(stderr, "soak:   %s\n", qPrintable(box->text()));
        QPointer<QAbstractButton> button =
            box->buttons().at(pick(static_cast<int>(box->buttons().size())));
        answer = [button] {
            if (button) button->click();
        };
    } else if (auto* files = qobject_cast<QFileDialog*>(modal); files != nullptr && chance(50)) {
        const QString page = m_folder.filePath(QStringLiteral("page-%1.pdf").arg(++m_pdfCount));
        files->selectFile(page);
        // The widget dialog keeps its proposed name unless the name field itself is typed over.
        if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(page);
        // The dialog's own accept, which checks the name it was given.
        answer = [target] {
            if (target) static_cast<QDialog*>(target.data())->accept();
        };
    } else if (qobject_cast<QDialog*>(modal) != nullptr) {
        answer = [target] {
            if (target) static_cast<QDialog*>(target.data())->reject();
        };
    }
    m_modalTicks = -10;  // a box still up after its answer gets another one later
    QTimer::singleShot(0, m_window.get(), answer);
}

void Soak::finalChecks() {
    EXPECT_EQ(m_depth, 0) << "a handler never returned";
    EXPECT_LT(m_worstLateness, kLatenessBound)
        << "the window froze for "
        << std::chrono::duration_cast<milliseconds>(m_worstLateness).count()
        << " ms beyond a timer's due time, last action: " << m_worstLateAction;
    EXPECT_EQ(m_ends, m_exitRequests) << "Exit, its menu item and Escape must each end the program";
    EXPECT_EQ(m_editor->escapes(), 0) << "a list file was opened outside the current folder";
    checkHandles("after the run");

    // With every unit healthy again, one Refresh lists them all and the console reaches unit 1.
    // A unit that was silent until the end may still owe the reply to a command written less than
    // one reply limit ago; the link writes nothing to it until that reply's deadline has passed,
    // so the last Refresh comes one limit after the faults ended.
    settle();
    QTest::qWait(static_cast<int>(m_window->link().replyTimeLimit().count()) + 100);
    click("chkRefreshUnits");
    settle();
    EXPECT_EQ(m_window->link().unitCount(), m_unitCount);
    checkHandles("after the last Refresh");
    auto* box = control<QComboBox>("cboCommand");
    box->lineEdit()->setText(QStringLiteral("R0001"));
    click("cmdCommand");
    settle();
    EXPECT_EQ(control<QLineEdit>("txtRecv")->text().toStdString(), kUnits[0].serial);

    if (m_trace) {
        for (const QString& name : QDir(m_folder.path()).entryList(QDir::Files))
            std::fprintf(stderr, "soak: left %s\n", qPrintable(name));
    }
    // Everything the window wrote stays in the current folder as a plain file.
    for (const QFileInfo& entry :
         QDir(m_folder.path())
             .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString name = entry.fileName();
        if (name == QLatin1String(".config")) continue;  // the save dialog's settings, under HOME
        EXPECT_TRUE(entry.isFile() && (name.endsWith(QLatin1String("FreqList.txt")) ||
                                       name.endsWith(QLatin1String(".pdf"))))
            << "unexpected entry " << name.toStdString();
    }
}

void Soak::run() {
    ASSERT_TRUE(m_folder.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_folder.path()));
    // The save dialog proposes the home folder; the soak's pages stay in its own folder.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_folder.path()));
    std::printf("soak: seed %llu, %.0f s; replay with QUOR_SOAK_SEED=%llu\n",
                static_cast<unsigned long long>(m_settings.seed), m_settings.seconds,
                static_cast<unsigned long long>(m_settings.seed));
    std::fflush(stdout);

    m_editor = std::make_unique<ListEditor>(m_rng, m_folder.path());
    buildBus();
    m_window = std::make_unique<forms::MainWindow>(m_sim);
    m_window->setEndProgram([this] { ++m_ends; });
    m_window->start();
    settle();
    checkHandles("after start-up");
    buildChoices();

    m_heartbeat.setTimerType(Qt::PreciseTimer);
    m_heartbeat.setInterval(kBeat);
    QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { beat(); });
    m_dismisser.setInterval(60);
    QObject::connect(&m_dismisser, &QTimer::timeout, [this] { dismissModal(); });

    bool unwound = true;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this, &unwound] {
        // A sweep that ignores Stop keeps the loop below from ever returning.
        unwound = false;
        QWidget* modal = QApplication::activeModalWidget();
        std::fprintf(
            stderr,
            "soak: the window did not unwind after the final Stop (depth %d, modal %s %s)\n",
            m_depth, modal ? modal->metaObject()->className() : "none",
            modal ? qPrintable(modal->windowTitle()) : "");
        std::fflush(stderr);
        std::_Exit(1);
    });

    const auto started = Clock::now();
    m_started = started;
    m_endAt = started + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(m_settings.seconds));
    m_lastBeat = started;
    m_heartbeat.start();
    m_dismisser.start();
    m_tickDue = started;
    QTimer::singleShot(0, m_window.get(), [this] { tick(); });
    watchdog.start(static_cast<int>(m_settings.seconds * 1000) + kWindDownLimit.count());
    m_loop.exec();
    watchdog.stop();
    m_heartbeat.stop();

    EXPECT_TRUE(unwound);
    finalChecks();
    m_dismisser.stop();

    std::string recent;
    for (const auto& name : m_recent) recent += name + "; ";
    std::printf(
        "soak: %d units, deepest nesting %d, worst lateness %lld ms (after %s), %d list edits\n",
        m_unitCount, m_maxDepth,
        static_cast<long long>(std::chrono::duration_cast<milliseconds>(m_worstLateness).count()),
        m_worstLateAction.c_str(), m_editor->opened());
    for (const auto& [name, count] : m_counts) std::printf("  %-24s %d\n", name.c_str(), count);
    if (::testing::Test::HasFailure())
        std::printf("soak: last actions: %s\nsoak: seed was %llu\n", recent.c_str(),
                    static_cast<unsigned long long>(m_settings.seed));
    std::fflush(stdout);

    m_window.reset();
    EXPECT_EQ(m_sim.openHandleCount(), 0) << "closing the window leaves unit handles open";
    m_editor.reset();
    QDir::setCurrent(previous);
    qputenv("HOME", home);
}

TEST(WindowSoak, RandomOperatorActionsAndUnitFaultsLeaveTheWindowResponsiveAndTidy) {
    Soak(settingsFromEnvironment()).run();
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery at build time runs without the offscreen platform: no application then.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
