#include "forms/referencewindows.h"

#include "forms/frmcommands.h"
#include "forms/frmconnections.h"
#include "forms/frmnovomap.h"
#include "unit/novo.h"

namespace forms {

ReferenceWindows::ReferenceWindows(QWidget* owner, std::unique_ptr<Printing::Prompts> prompts)
    : m_owner(owner), m_printing(std::move(prompts)) {}

ReferenceWindows::~ReferenceWindows() {
    // The windows use m_printing, so they go first.
    delete m_commands.data();
    delete m_connections.data();
    delete m_novo.data();
}

void ReferenceWindows::commands_Click() {
    commands().fillList();
    commands().showWindow();
}

void ReferenceWindows::connections_Click() {
    connections().fillList();
    connections().showWindow();
}

void ReferenceWindows::NOVOloc_Click() {
    unit::fillNovoMap(novo());
}

void ReferenceWindows::PrintNOVO_Click(usb::Exchanger& source, core::EventPump& pump) {
    unit::dumpNovo(novo(), source, pump);
}

frmCommands* ReferenceWindows::commandsWindow() const {
    return m_commands;
}
frmConnections* ReferenceWindows::connectionsWindow() const {
    return m_connections;
}
frmNOVOmap* ReferenceWindows::novoWindow() const {
    return m_novo;
}

frmCommands& ReferenceWindows::commands() {
    if (!m_commands) m_commands = new frmCommands(m_printing, m_owner);
    return *m_commands;
}

frmConnections& ReferenceWindows::connections() {
    if (!m_connections) m_connections = new frmConnections(m_printing, m_owner);
    return *m_connections;
}

frmNOVOmap& ReferenceWindows::novo() {
    if (!m_novo) m_novo = new frmNOVOmap(m_printing, m_owner);
    return *m_novo;
}

}  // namespace forms
