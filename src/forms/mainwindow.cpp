#include "forms/mainwindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>
#include <array>
#include <limits>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "forms/fieldedit.h"
#include "forms/fontchoice.h"
#include "forms/hidlayer.h"
#include "forms/jobfields.h"
#include "forms/layouttable.h"
#include "forms/novowindow.h"
#include "forms/referencewindows.h"
#include "forms/sweepcontrols.h"
#include "forms/sweepprogress.h"
#include "forms/sweepworker.h"
#include "forms/systemeditor.h"
#include "forms/textboundary.h"
#include "forms/unitinfo.h"
#include "forms/widgetfields.h"
#include "forms/widgetunitlist.h"
#include "sweep/sweepmachine.h"
#include "unit/commands.h"
#include "unit/novo.h"
#include "unit/numbers.h"
#include "unit/unittext.h"
#include "unit/windowexchange.h"
#include "usb/usblink.h"

namespace forms {

namespace {

QRect pixelRect(const ControlEntry& entry) {
    return {twipsToPixels(entry.x), twipsToPixels(entry.y), twipsToPixels(entry.width),
            twipsToPixels(entry.height)};
}

QString latin1(std::string_view text) {
    return fromUnitText(text);
}

QWidget* createControl(const ControlEntry& entry, QWidget* parent) {
    const QString caption = latin1(entry.caption);
    switch (entry.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(caption, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(entry.height > 255);
            return label;
        }
        case ControlKind::TextBox: {
            auto* edit = new FieldEdit(parent);
            edit->setMaxLength(std::numeric_limits<int>::max());
            // The sweep sends some fields as typed ("F" and the Start text).
            edit->setValidator(new Latin1Validator(edit));
            return edit;
        }
        case ControlKind::ComboBox: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            return combo;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(caption, parent);
        case ControlKind::Option:
            return new QRadioButton(caption, parent);
        case ControlKind::Button: {
            auto* button = new QPushButton(caption, parent);
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::Frame:
            return new QGroupBox(caption, parent);
        case ControlKind::Line: {
            auto* line = new QFrame(parent);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
    }
    return nullptr;
}

// Nothing is saved: the event loop ends, and the program with it. A sweep runs in no handler and
// no exchange on the window's thread, so nothing is below this call.
void leaveProgram() {
    QCoreApplication::exit(0);
}

// The NOVO window's rows as a dump on the exchange worker writes them: each change goes to the
// window on the window's thread, in order with the fields' writes.
class PostedRows : public unit::RowList {
  public:
    PostedRows(NovoWindow& window, JobFields& poster) : m_window(window), m_poster(poster) {}

    void clearRows() override {
        m_poster.post([&window = m_window] { window.clearRows(); });
    }
    void addRow(std::string_view row) override {
        m_poster.post([&window = m_window, row = std::string(row)] { window.addRow(row); });
    }
    void showRows() override {
        m_poster.post([&window = m_window] { window.showRows(); });
    }

  private:
    NovoWindow& m_window;
    JobFields& m_poster;
};

// The dump's pump on the exchange worker: the window's thread handles its own events meanwhile.
class WorkerPump : public core::EventPump {
  public:
    Clock::time_point now() const override { return Clock::now(); }
    void processPendingEvents() override {}
    void waitForEventsUntil(Clock::time_point deadline) override {
        core::steadyClock().sleepUntil(deadline);
    }
};

}  // namespace

void MainWindow::markSimulated(bool simulated) {
    setWindowTitle(QLatin1String(kCaption) +
                   (simulated ? QStringLiteral(" (simulated units)") : QString()));
}

MainWindow::MainWindow(usb::HidPlatform& platform, QWidget* parent)
    : QMainWindow(parent), m_platform(platform), m_endProgram(leaveProgram) {
    setObjectName(QStringLiteral("frmQUORPCinterface"));
    setWindowTitle(QLatin1String(kCaption));
    buildControls();
    buildMenus();
    buildTabOrder();
    buildSubsystems();
    connectHandlers();
    connectSweep();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    // The window goes at once; a job under way sends nothing more, and the worker ends after the
    // exchange in progress (at most one reply limit). Its writes still on their way are dropped
    // with this object.
    hide();
    m_exchange->stopSending();
    m_sweepWorker.reset();
}

void MainWindow::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    client->setFixedSize(twipsToPixels(kClientWidthTwips), twipsToPixels(kClientHeightTwips));
    setCentralWidget(client);

    for (const ControlEntry& entry : mainWindowLayout()) {
        QWidget* parent = client;
        if (!entry.parent.empty()) parent = client->findChild<QWidget*>(latin1(entry.parent));
        QWidget* control = createControl(entry, parent);
        control->setObjectName(latin1(entry.name));
        control->setGeometry(pixelRect(entry));
        if (!entry.toolTip.empty()) control->setToolTip(latin1(entry.toolTip));
    }

    const QFont font = FontChoice::choose(mainWindowLayout(), *style());
    setFont(font);
    QFont bold = font;
    bold.setBold(true);
    client->findChild<QLineEdit*>(QStringLiteral("txtPLLstatus"))->setFont(bold);
    client->findChild<QRadioButton*>(QStringLiteral("optLPT1"))->setVisible(false);
    // Explicit groups: options grouped by parent alone also pull the options of a frame below
    // that parent into their focus handling, which drops the sweep options from the tab chain.
    for (const auto& names : {std::array{"optUSB", "optLPT1", ""},
                              std::array{"optAutoSweep", "optSingleSweep", "optManualSweep"}}) {
        auto* group = new QButtonGroup(client);
        for (const char* name : names) {
            if (*name != '\0')
                group->addButton(client->findChild<QRadioButton*>(QLatin1String(name)));
        }
    }

    m_sendButton = client->findChild<QPushButton*>(QStringLiteral("cmdCommand"));
    m_commandBox = client->findChild<QComboBox*>(QStringLiteral("cboCommand"));

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("statusLine"));
    status->setSizeGripEnabled(false);
    setStatusBar(status);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::buildMenus() {
    m_referenceWindows = std::make_unique<ReferenceWindows>(this);
    ReferenceWindows* reference = m_referenceWindows.get();
    auto addItem = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
        QAction* action = menu->addAction(QLatin1String(caption));
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("File"));
    addItem(file, "PrintNOVO", "View / Print NOVO Location 0-60",
            &MainWindow::onPrintNovoTriggered);
    addItem(file, "Exit", "Exit", &MainWindow::onExitClicked);
    // After the items the File menu has always had, so they keep their places.
    file->addSeparator();
    addItem(file, "SaveSweepLog", "Save Sweep Log as CSV...", &MainWindow::onSaveSweepLogTriggered);
    m_saveSweepLog = file->actions().back();
    m_saveSweepLog->setEnabled(false);
    m_saveSweepLog->setToolTip(QStringLiteral("Available once a sweep has run"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("Help"));
    addItem(help, "commands", "Commands List", [reference] { reference->onCommandsTriggered(); });
    addItem(help, "connections", "Connections List",
            [reference] { reference->onConnectionsTriggered(); });
    addItem(help, "NOVOloc", "NOVO Location List",
            [reference] { reference->onNovoLocationsTriggered(); });
    addItem(help, "About", "About", &MainWindow::onAboutTriggered);
}

void MainWindow::buildTabOrder() {
    QWidget* previous = nullptr;
    for (std::string_view name : mainWindowTabOrder()) {
        auto* next = centralWidget()->findChild<QWidget*>(latin1(name));
        if (previous != nullptr) setTabOrder(previous, next);
        previous = next;
    }
}

void MainWindow::buildSubsystems() {
    m_fields = std::make_unique<WidgetFields>(*centralWidget(), *statusBar());
    m_unitList = std::make_unique<WidgetUnitList>(
        *centralWidget()->findChild<QComboBox*>(QStringLiteral("cboUnitNumber")),
        *centralWidget()->findChild<QLineEdit*>(QStringLiteral("txtUnitsConnected")),
        [this](const std::string& message) { m_fields->showStatus(message); });
    m_link = std::make_unique<usb::UsbLink>(m_platform);
    m_exchange = std::make_unique<unit::WindowExchange>(*m_link);
    // What a job's change of a check box or option raises, on the worker, as a click would.
    m_jobFields = std::make_unique<JobFields>(*m_fields, *this);
    m_jobFields->onToggled(Control::optUSB, [this](bool on) {
        if (on) usbSelectedOnWorker();
    });
    m_jobFields->onToggled(Control::optLPT1, [this](bool on) {
        if (on) lpt1SelectedOnWorker();
    });
    m_jobFields->onToggled(Control::chkRefreshUnits, [this](bool) { discoverOnWorker(); });
    m_jobFields->onToggled(Control::chkUpdateInfo, [this](bool) { m_unitInfo->refresh(); });
    m_unitInfo = std::make_unique<UnitInfo>(*m_jobFields, *m_exchange);
    // A second Run while one runs nests in it; Stop sends the current frequency once more.
    m_sweepMachine = std::make_unique<sweep::SweepMachine>(
        sweep::SweepOptions{.stopSendsCurrent = true, .nestedRuns = true});
    m_sweepWorker = std::make_unique<SweepWorker>(*m_sweepMachine, *m_exchange, m_linkLock);
    m_sweepWorker->onFirstStepLogged([this] {
        m_saveSweepLog->setEnabled(true);
        m_saveSweepLog->setToolTip(QString());
    });
    WindowHooks hooks{
        [this](std::function<void()> then) { refreshUnitInfo(std::move(then)); },
        [this](std::function<void()> then) { load(std::move(then)); },
        openInSystemEditor,
        [this] { return currentUnitName(); },
    };
    m_sweep = std::make_unique<SweepControls>(*m_fields, *m_sweepMachine, *m_sweepWorker,
                                              std::move(hooks));
}

void MainWindow::connectHandlers() {
    auto button = [this](Control c) { return qobject_cast<QAbstractButton*>(m_fields->widget(c)); };
    auto whenChosen = [this, button](Control c, void (MainWindow::*handler)()) {
        connect(button(c), &QAbstractButton::toggled, this, [this, handler](bool checked) {
            if (checked) (this->*handler)();
        });
    };
    whenChosen(Control::optUSB, &MainWindow::onUsbSelected);
    whenChosen(Control::optLPT1, &MainWindow::onLpt1Selected);
    // Both boxes act on every change, the program's clearing included: that is the cascade that
    // runs discovery and refresh a second time after a click.
    connect(button(Control::chkRefreshUnits), &QAbstractButton::toggled, this,
            &MainWindow::onRefreshUnitsToggled);
    connect(button(Control::chkUpdateInfo), &QAbstractButton::toggled, this,
            &MainWindow::onUpdateInfoToggled);
    auto* units = qobject_cast<QComboBox*>(m_fields->widget(Control::cboUnitNumber));
    // Only a pick from the list chooses a unit. The box would otherwise take a typed unit name,
    // confirmed by Enter or by leaving the box, as a pick of the matching entry.
    disconnect(units->lineEdit(), &QLineEdit::editingFinished, units, nullptr);
    connect(units, &QComboBox::activated, this, &MainWindow::onUnitActivated);
    connect(m_sendButton, &QAbstractButton::clicked, this, &MainWindow::onSendCommandClicked);
    connect(button(Control::cmdSelfTest), &QAbstractButton::clicked, this,
            [this] { startJob([this] { m_unitInfo->selfTest(); }); });
    connect(button(Control::cmdexit), &QAbstractButton::clicked, this, &MainWindow::onExitClicked);
}

namespace {
// How often the status line's sweep words are written again while the sweep runs.
constexpr std::chrono::milliseconds kProgressInterval{250};
}  // namespace

void MainWindow::connectSweep() {
    SweepControls* engine = m_sweep.get();
    auto onClick = [this, engine](Control c, void (SweepControls::*handler)()) {
        connect(qobject_cast<QAbstractButton*>(m_fields->widget(c)), &QAbstractButton::clicked,
                this,
                [this, engine, handler] { whenIdle([engine, handler] { (engine->*handler)(); }); });
    };
    onClick(Control::cmdRunSweep, &SweepControls::run);
    onClick(Control::cmdStopSweep, &SweepControls::stop);
    onClick(Control::cmdResetSweep, &SweepControls::reset);
    onClick(Control::cmdStepUp, &SweepControls::stepUp);
    onClick(Control::cmdStepDown, &SweepControls::stepDown);
    onClick(Control::cmdEditList, &SweepControls::editList);

    auto onSelected = [this, engine](Control c, void (SweepControls::*handler)()) {
        connect(qobject_cast<QAbstractButton*>(m_fields->widget(c)), &QAbstractButton::toggled,
                this, [this, engine, handler](bool checked) {
                    if (checked) whenIdle([engine, handler] { (engine->*handler)(); });
                });
    };
    onSelected(Control::optAutoSweep, &SweepControls::autoSweepSelected);
    onSelected(Control::optManualSweep, &SweepControls::manualSweepSelected);
    connect(qobject_cast<QAbstractButton*>(m_fields->widget(Control::chkListMode)),
            &QAbstractButton::toggled, this,
            [this, engine] { whenIdle([engine] { engine->listModeToggled(); }); });

    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressInterval);
    connect(m_progressTimer, &QTimer::timeout, this, &MainWindow::showSweepProgress);
    // After the Run handler, in the same turn of the jobs.
    connect(qobject_cast<QAbstractButton*>(m_fields->widget(Control::cmdRunSweep)),
            &QAbstractButton::clicked, this,
            [this] { whenIdle([this] { beginSweepProgress(); }); });
}

void MainWindow::beginSweepProgress() {
    // Manual Sweep's Run sends one step: nothing to follow.
    if (!m_sweepMachine->running() || m_fields->isChecked(Control::optManualSweep)) return;
    m_runBegun = std::chrono::steady_clock::now();
    m_progressTimer->start();
    showSweepProgress();
}

void MainWindow::showSweepProgress() {
    QStatusBar& line = *statusBar();
    // Another report on the line (a unit that stopped answering, a list's notes) stays there.
    const bool ours = line.currentMessage().isEmpty() || line.currentMessage() == m_progressShown;
    if (!m_sweepMachine->running()) {
        m_progressTimer->stop();
        if (ours && !m_progressShown.isEmpty()) line.clearMessage();
        m_progressShown.clear();
        return;
    }
    const std::uint64_t sent = m_sweepMachine->steps();
    if (sent == 0 || !ours) return;
    SweepProgress progress;
    progress.steps = m_sweep->passSteps();
    progress.pass = std::max(m_sweepMachine->passes(), 1);
    progress.repeats = m_fields->isChecked(Control::optAutoSweep);
    progress.step = progress.steps && *progress.steps > 0 ? (sent - 1) % *progress.steps + 1 : sent;
    if (progress.steps) {
        // The steps' own pace (dwell and exchange) once a few went out; the dwell before.
        using namespace std::chrono;
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - m_runBegun);
        const milliseconds pace = sent > 2
                                      ? milliseconds(elapsed.count() / static_cast<long long>(sent))
                                      : milliseconds(m_sweep->dwellMs());
        progress.left = pace * static_cast<long long>(*progress.steps -
                                                      std::min(progress.step, *progress.steps));
    }
    m_progressShown = QString::fromStdString(sweepProgressWords(progress));
    line.showMessage(m_progressShown);
}

void MainWindow::setEndProgram(std::function<void()> end) {
    m_endProgram = std::move(end);
}

Fields& MainWindow::fields() {
    return *m_fields;
}
unit::WindowExchange& MainWindow::commandExchange() {
    return *m_exchange;
}
usb::UsbLink& MainWindow::link() {
    return *m_link;
}
SweepControls& MainWindow::sweepControls() {
    return *m_sweep;
}
bool MainWindow::sweepIdle() const {
    return !m_sweepMachine->busy();
}

std::string MainWindow::currentUnitName() const {
    std::string name =
        m_currentUnit > 0 ? "unit " + std::to_string(m_currentUnit) : std::string("the unit");
    const std::string model = unit::utf8FromUnitText(m_fields->text(Control::txtModel));
    if (!model.empty()) name += " (" + model + ")";
    return name;
}

void MainWindow::load(std::function<void()> then) {
    startJob([this] { loadOnWorker(); }, std::move(then));
}

void MainWindow::loadOnWorker() {
    Fields& f = *m_jobFields;
    f.setChecked(Control::optLPT1, false);
    // Raises the USB choice, and with it one discovery and one refresh, only when not yet chosen.
    f.setChecked(Control::optUSB, true);
    m_unitInfo->refresh();

    f.setText(Control::txtStartFreq, f.text(Control::txtFmin));
    f.setText(Control::txtStopFreq, f.text(Control::txtFmax));
    f.setText(Control::txtStepSize, "50.0");
    f.setText(Control::txtDwellTime, "50.0");
    using P = unit::Pattern;
    constexpr std::pair<Control, P> kPatterns[] = {
        {Control::txtFmin, P::Freq3},      {Control::txtFmax, P::Freq3},
        {Control::txtPmin, P::Power},      {Control::txtPmax, P::Power},
        {Control::txtRefFreq, P::Ref},     {Control::txtStartFreq, P::Freq6},
        {Control::txtStopFreq, P::Freq6},  {Control::txtStepSize, P::Freq6},
        {Control::txtDwellTime, P::Dwell},
    };
    for (const auto& [control, pattern] : kPatterns)
        f.setText(control, unit::applyPattern(f.text(control), pattern));

    f.setChecked(Control::optAutoSweep, true);
    const double fmin = unit::lenientNumber(f.text(Control::txtFmin));
    m_jobFields->post([this, fmin] { m_sweep->setStartUpState(fmin); });
}

void MainWindow::start() {
    // Shown once the load handling has ended, with its fields filled, as it always appeared.
    load([this] {
        placeOnScreen();
        m_sendButton->setFocus();
        show();
    });
}

void MainWindow::placeOnScreen() {
    // The given position is that of the client area, which sits under the menu bar; the
    // geometry excludes any frame a window manager adds.
    adjustSize();
    layout()->activate();
    const int top = twipsToPixels(kScreenTopTwips) - centralWidget()->y();
    setGeometry(QRect(QPoint(twipsToPixels(kScreenLeftTwips), std::max(0, top)), size()));
}

void MainWindow::whenIdle(std::function<void()> action) {
    if (m_jobRunning) {
        m_waiting.push_back(std::move(action));
        return;
    }
    action();
}

void MainWindow::startJob(std::function<void()> job, std::function<void()> then) {
    if (m_jobRunning) {
        m_waiting.push_back([this, job = std::move(job), then = std::move(then)]() mutable {
            startJob(std::move(job), std::move(then));
        });
        return;
    }
    m_jobRunning = true;
    m_jobFields->takeCopy();
    m_sweepWorker->runJob([this, job = std::move(job), then = std::move(then)] {
        job();
        // After every write of the job.
        m_jobFields->post([this, then] { jobEnded(then); });
    });
}

void MainWindow::jobEnded(const std::function<void()>& then) {
    m_jobRunning = false;
    if (then) then();
    while (!m_jobRunning && !m_waiting.empty()) {
        const std::function<void()> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next();
    }
}

void MainWindow::onUsbSelected() {
    startJob([this] { usbSelectedOnWorker(); });
}

void MainWindow::usbSelectedOnWorker() {
    m_jobFields->setChecked(Control::optLPT1, false);
    m_exchange->setUsbChosen(true);
    m_jobFields->post([this] {
        for (const char* name : {"cboUnitNumber", "lblChooseUnit", "lblUnitsConnected",
                                 "txtUnitsConnected", "chkRefreshUnits"}) {
            centralWidget()->findChild<QWidget*>(QLatin1String(name))->setVisible(true);
        }
    });
    // A direct call: the box itself stays clear, so no second run follows.
    discoverOnWorker();
}

void MainWindow::onLpt1Selected() {
    startJob([this] { lpt1SelectedOnWorker(); });
}

void MainWindow::lpt1SelectedOnWorker() {
    m_jobFields->setChecked(Control::optUSB, false);
    m_exchange->setUsbChosen(false);
}

void MainWindow::onRefreshUnitsToggled() {
    startJob([this] { discoverOnWorker(); });
}

void MainWindow::discoverOnWorker() {
    m_jobFields->post([this, found = m_link->findUnits()] { m_unitList->show(found); });
    noteCurrentUnitOnWorker();
    m_unitInfo->refresh();
}

void MainWindow::noteCurrentUnitOnWorker() {
    // The unit whose handle the link uses now: discovery makes unit 1 current, a choice another.
    int number = 0;
    for (int k = 1; k <= m_link->unitCount() && number == 0; ++k) {
        if (m_link->unitPath(k) == m_link->currentPath()) number = k;
    }
    m_jobFields->post([this, number] { m_currentUnit = number; });
}

void MainWindow::onUpdateInfoToggled() {
    refreshUnitInfo();
}

void MainWindow::refreshUnitInfo(std::function<void()> then) {
    startJob([this] { m_unitInfo->refresh(); }, std::move(then));
}

void MainWindow::onUnitActivated(int index) {
    startJob(
        [this, index] {
            m_link->chooseUnit(index + 1);
            noteCurrentUnitOnWorker();
            // The last command of any kind goes to the new unit first: after a sweep step that
            // sets the new unit to the same frequency.
            m_exchange->repeatLastCommand();
            m_unitInfo->refresh();
        },
        [this] {
            m_fields->selectText(Control::cboCommand, 0, 99);
            makeCommandDefault();
        });
}

void MainWindow::onSendCommandClicked() {
    whenIdle([this] { sendCommand(); });
}

void MainWindow::sendCommand() {
    Fields& f = *m_fields;
    const QString typed = m_commandBox->currentText();
    const unit::TypedText command = unit::unitTextFromUtf16(typed.toStdU16String());
    if (command.refused) {
        // Any stand-in byte would be another command ("?" is the status query): send nothing.
        f.showStatus("Command not sent: the character " +
                     unit::describeCharacter(*command.refused) +
                     " has no single-byte code, so a unit cannot receive it.");
        return;
    }
    m_commandBox->addItem(typed);
    m_commandBox->setEditText(typed);
    focusCommandBox();
    f.setText(Control::txtRecv, "");
    // Without the USB interface nothing is sent, and the reply held from before shows.
    startJob([this, text = command.text] {
        m_jobFields->setText(Control::txtRecv, m_exchange->exchange(text).text);
        m_jobFields->post([this] { focusCommandBox(); });
        m_unitInfo->refresh();
    });
}

void MainWindow::focusCommandBox() {
    m_commandBox->setFocus();
    m_fields->selectText(Control::cboCommand, 0, 99);
    makeCommandDefault();
}

void MainWindow::onPrintNovoTriggered() {
    whenIdle([this] {
        NovoWindow& novo = m_referenceWindows->novoWindowForDump();
        startJob([this, &novo] {
            PostedRows rows(novo, *m_jobFields);
            WorkerPump pump;
            unit::dumpNovo(rows, *m_exchange, pump);
        });
    });
}

void MainWindow::onSaveSweepLogTriggered() {
    if (!m_sweepWorker->stepLog().anySweep()) {
        m_fields->showStatus("No sweep has run yet: there is no sweep log to save.");
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save Sweep Log"), QStringLiteral("sweep-log.csv"),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty()) saveSweepLog(path);
}

bool MainWindow::saveSweepLog(const QString& path) {
    const SweepStepLog& log = m_sweepWorker->stepLog();
    std::ostringstream csv;
    log.writeCsv(csv);
    const std::string bytes = csv.str();
    // Written whole or not at all: a file left half written would read as a shorter sweep.
    QSaveFile file(path);
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                           static_cast<qint64>(bytes.size()) &&
                       file.commit();
    const std::string name = path.toStdString();
    if (saved) {
        m_fields->showStatus("Sweep log saved: " + std::to_string(log.steps().size()) +
                             " steps in " + name);
    } else {
        m_fields->showStatus("The sweep log could not be saved in " + name + ": " +
                             file.errorString().toStdString());
    }
    return saved;
}

void MainWindow::onCommandBoxFocused() {
    makeCommandDefault();
}

void MainWindow::makeCommandDefault() {
    m_commandIsDefault = true;
    m_sendButton->setDefault(true);
}

void MainWindow::onExitClicked() {
    if (m_endProgram) m_endProgram();
}

void MainWindow::onAboutTriggered() {
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setWindowTitle(QLatin1String(kCaption));
    box.setIcon(QMessageBox::Information);
    box.setText(QStringLiteral("%1\nquor-console version %2\n\nQt %3 (built with %4)\n%5")
                    .arg(QLatin1String(kCaption), QStringLiteral(QUOR_VERSION),
                         QLatin1String(qVersion()), QStringLiteral(QT_VERSION_STR),
                         hidLayerText()));
    box.exec();
}

bool MainWindow::handleKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    if (QApplication::activePopupWidget() != nullptr || target->window() != this) return false;
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) return false;
    if (key == Qt::Key_Escape) {
        onExitClicked();
        return true;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    // A focused button takes Enter itself; elsewhere Enter belongs to the default button.
    if (auto* button = qobject_cast<QPushButton*>(target)) {
        button->click();
        return true;
    }
    if (!m_commandIsDefault) return false;
    m_sendButton->click();
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            if (auto* target = qobject_cast<QWidget*>(watched)) {
                const auto* key = static_cast<QKeyEvent*>(event);
                if (handleKey(target, key->key(), key->modifiers())) return true;
            }
            break;
        case QEvent::FocusIn:
            if (watched == m_commandBox || watched == m_commandBox->lineEdit())
                onCommandBoxFocused();
            break;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            for (Control c : {Control::txtStartFreq, Control::txtStopFreq, Control::txtStepSize,
                              Control::txtDwellTime}) {
                QWidget* field = m_fields->widget(c);
                if (watched == field && field->rect().contains(mouse->position().toPoint())) {
                    whenIdle([this, c] { m_sweep->fieldClicked(c); });
                    break;
                }
            }
            break;
        }
        default:
            break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    onExitClicked();
}

}  // namespace forms
