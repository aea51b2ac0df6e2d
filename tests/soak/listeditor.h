#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <random>

#include "forms/systemeditor.h"

namespace soak {

// Stands in for the system text editor while the soak runs: every file the window asks to open
// is written at once with what an operator might leave in it, from a sensible list to rubbish.
// Nothing outside the process is started: the desktop's handler of files is replaced, and on
// Windows the starting of Notepad (any other program started counts as an escape).
class ListEditor : public QObject {
    Q_OBJECT

  public:
    // Files must lie in folder; anything else is counted as an escape.
    ListEditor(std::mt19937_64& rng, QString folder);
    ~ListEditor() override;
    ListEditor(const ListEditor&) = delete;
    ListEditor& operator=(const ListEditor&) = delete;

    int opened() const { return m_opened; }
    int escapes() const { return m_escapes; }

  public slots:
    void open(const QUrl& url);

  private:
    std::mt19937_64& m_rng;
    QString m_folder;
    int m_opened = 0;
    int m_escapes = 0;
    forms::DetachedStart m_previousStart;
};

}  // namespace soak
