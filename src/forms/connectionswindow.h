#pragma once

#include <array>
#include <string_view>

#include "forms/referencewindow.h"

class QListWidget;

namespace forms {

class ConnectionsPicture;

// The wiring of the unit's connector, as a picture, with a note below it.
class ConnectionsWindow : public ReferenceWindow {
    Q_OBJECT

  public:
    static const std::array<std::string_view, 5> kRows;

    ConnectionsWindow(Printing& printing, QWidget* owner);

    ConnectionsPicture* picture() const { return m_picture; }
    QListWidget* list() const { return m_list; }
    // Empties the list and adds its rows.
    void fillList();

  private:
    ConnectionsPicture* m_picture = nullptr;
    QListWidget* m_list = nullptr;
};

}  // namespace forms
