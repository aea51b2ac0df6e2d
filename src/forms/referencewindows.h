#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "core/eventpump.h"
#include "forms/printing.h"
#include "usb/exchanger.h"

namespace forms {

class CommandsWindow;
class ConnectionsWindow;
class NovoWindow;

// The Help and File menu actions that fill the three reference windows. Each window is created
// the first time its action runs and then lives as long as this object; OK only hides it.
class ReferenceWindows : public QObject {
    Q_OBJECT

  public:
    // The windows stand beside owner as top-level windows of their own, deleted with this object;
    // prompts answer a failed print.
    explicit ReferenceWindows(QWidget* owner, std::unique_ptr<Printing::Prompts> prompts = nullptr);
    ~ReferenceWindows() override;

    void onCommandsTriggered();
    void onConnectionsTriggered();
    void onNovoLocationsTriggered();
    // Reads NOVO locations 0 to 60 of the current unit into the NOVO window.
    void onPrintNovoTriggered(usb::Exchanger& source, core::EventPump& pump);
    // The NOVO window, made if it is not yet, for a dump that reads the unit elsewhere (the main
    // window's runs on its exchange worker).
    NovoWindow& novoWindowForDump() { return novo(); }

    // Null until the first action that fills them.
    CommandsWindow* commandsWindow() const;
    ConnectionsWindow* connectionsWindow() const;
    NovoWindow* novoWindow() const;

  private:
    CommandsWindow& commands();
    ConnectionsWindow& connections();
    NovoWindow& novo();

    QWidget* m_owner;
    Printing m_printing;
    QPointer<CommandsWindow> m_commands;
    QPointer<ConnectionsWindow> m_connections;
    QPointer<NovoWindow> m_novo;
};

}  // namespace forms
