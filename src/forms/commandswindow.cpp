#include "forms/commandswindow.h"

#include <QListWidget>

#include "unit/commands.h"

namespace forms {

namespace {

constexpr ReferenceWindow::Layout kLayout = {"frmCommands",
                                             "Commands",
                                             {630, 2475, 11700, 8535},
                                             {120, 8040, 1215, 375},
                                             {10320, 8040, 1215, 375}};
constexpr TwipsRect kList = {0, 0, 11655, 7860};

}  // namespace

CommandsWindow::CommandsWindow(Printing& printing, QWidget* owner)
    : ReferenceWindow(kLayout, printing, owner), m_list(makeList("lstCommands", kList)) {}

void CommandsWindow::fillList() {
    m_list->clear();
    for (const std::string_view row : unit::kCommandReference) m_list->addItem(rowText(row));
}

}  // namespace forms
