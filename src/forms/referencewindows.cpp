/*
 * Creates the three reference windows on demand and routes the menu actions to them. Each action
 * goes through an accessor that builds its window on first use; the commands and connections
 * windows are then filled and shown here, while the NOVO window is handed to the unit functions as
 * their row list. All three share m_printing, so it has to outlive them.
 */
#include "forms/referencewindows.h"

#include "forms/commandswindow.h"
#include "forms/connectionswindow.h"
#include "forms/novowindow.h"
#include "unit/novo.h"

namespace forms {

ReferenceWindows::ReferenceWindows(QWidget* owner, std::unique_ptr<Printing::Prompts> prompts)
    : m_owner(owner), m_printing(std::move(prompts)) {}

ReferenceWindows::~ReferenceWindows() {
    // The windows use m_printing, so they go first.
    delete m_commands.data();
    delete m_connections.data();
    // A window that was never created is a null pointer here, and deleting null does nothing.
    delete m_novo.data();
}

void ReferenceWindows::onCommandsTriggered() {
    // Filled before it is shown, so a window coming up already has its rows.
    commands().fillList();
    commands().showWindow();
}

void ReferenceWindows::onConnectionsTriggered() {
    connections().fillList();
    connections().showWindow();
}

void ReferenceWindows::onNovoLocationsTriggered() {
    unit::fillNovoMap(novo());
}

void ReferenceWindows::onPrintNovoTriggered(usb::Exchanger& source, core::EventPump& pump) {
    unit::dumpNovo(novo(), source, pump);
}

CommandsWindow* ReferenceWindows::commandsWindow() const {
    return m_commands;
}
ConnectionsWindow* ReferenceWindows::connectionsWindow() const {
    return m_connections;
}
NovoWindow* ReferenceWindows::novoWindow() const {
    return m_novo;
}

CommandsWindow& ReferenceWindows::commands() {
    if (!m_commands) m_commands = new CommandsWindow(m_printing, m_owner);
    return *m_commands;
}

ConnectionsWindow& ReferenceWindows::connections() {
    if (!m_connections) m_connections = new ConnectionsWindow(m_printing, m_owner);
    return *m_connections;
}

NovoWindow& ReferenceWindows::novo() {
    // The QPointer turns null if the window is deleted elsewhere, and the next use then builds a
    // new one.
    if (!m_novo) m_novo = new NovoWindow(m_printing, m_owner);
    return *m_novo;
}

}  // namespace forms
