#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace forms {

// Opens a file in the system text editor without waiting; false when it cannot be started.
// On Windows the editor is Notepad, started by its full path in the system folder so that no
// notepad.exe in the program's folder, the current one or on PATH is started in its place; the
// file name goes over as one argument. Elsewhere the desktop opens the file with its handler.
bool openInSystemEditor(const std::string& fileName);

// Notepad in Windows' system folder; empty on other systems.
QString systemNotepadPath();

// How a program is started without waiting for it (QProcess::startDetached). A test puts its
// own in place to see the command line instead of starting anything; the one replaced is
// returned so that it can be put back.
using DetachedStart = std::function<bool(const QString& program, const QStringList& arguments)>;
DetachedStart replaceDetachedStart(DetachedStart start);

}  // namespace forms
