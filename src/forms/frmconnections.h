#pragma once

#include <array>
#include <string_view>

#include "forms/referencewindow.h"

class QListWidget;

namespace forms {

class ConnectionsPicture;

// The wiring of the unit's connector, as a picture, with a note below it.
class frmConnections : public ReferenceWindow {
    Q_OBJECT

  public:
    static const std::array<std::string_view, 5> kRows;

    frmConnections(Printing& printing, QWidget* owner);

    ConnectionsPicture* Image1() const { return m_image1; }
    QListWidget* lstConnections() const { return m_lstConnections; }
    // Empties the list and adds its rows.
    void fillList();

  private:
    ConnectionsPicture* m_image1 = nullptr;
    QListWidget* m_lstConnections = nullptr;
};

}  // namespace forms
