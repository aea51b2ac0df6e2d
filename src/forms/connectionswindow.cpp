#include "forms/connectionswindow.h"

#include <QListWidget>

#include "forms/connectionspicture.h"

namespace forms {

namespace {

constexpr ReferenceWindow::Layout kLayout = {"frmConnections",
                                             "Connections",
                                             {1305, 1470, 11685, 9825},
                                             {120, 9240, 1215, 375},
                                             {10320, 9240, 1215, 375}};
constexpr TwipsRect kImage = {120, 120, 11430, 7140};
constexpr TwipsRect kList = {120, 7440, 11415, 1620};

}  // namespace

const std::array<std::string_view, 5> ConnectionsWindow::kRows = {
    "Note:",
    "",
    "The above connections are for Serial Interface operation.",
    "If USB interface is used, USB cable and Power Supply lines are the only requirements.",
    "",
};

ConnectionsWindow::ConnectionsWindow(Printing& printing, QWidget* owner)
    : ReferenceWindow(kLayout, printing, owner),
      m_picture(new ConnectionsPicture(this)),
      m_list(makeList("lstConnections", kList)) {
    m_picture->move(toPixels(kImage).topLeft());
}

void ConnectionsWindow::fillList() {
    m_list->clear();
    for (const std::string_view row : kRows) m_list->addItem(rowText(row));
}

}  // namespace forms
