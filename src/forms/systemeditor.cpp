/*
 * Opens a file outside the program: on Windows by starting Notepad through a replaceable start
 * function, elsewhere through the desktop's file handler.
 */
#include "forms/systemeditor.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <utility>

#include "forms/textboundary.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace forms {

namespace {

// A local static is built on first use, so the start function is ready even if it is replaced
// during static initialisation.
DetachedStart& detachedStart() {
    static DetachedStart start = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    return start;
}

}  // namespace

DetachedStart replaceDetachedStart(DetachedStart start) {
    return std::exchange(detachedStart(), std::move(start));
}

QString systemNotepadPath() {
#ifdef Q_OS_WIN
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // Zero means the call failed; a length of MAX_PATH or more means the folder didn't fit. Both
    // give an empty path, which openInSystemEditor() turns into false.
    if (length == 0 || length >= MAX_PATH) return {};
    return QDir::toNativeSeparators(QString::fromWCharArray(folder, static_cast<int>(length)) +
                                    QStringLiteral("/notepad.exe"));
#else
    return {};
#endif
}

bool openInSystemEditor(const std::string& fileName) {
    // The name the sweep opens, decoded the same way (file names are UTF-8).
    const QString name = fromUtf8(fileName);
#ifdef Q_OS_WIN
    const QString notepad = systemNotepadPath();
    if (notepad.isEmpty()) return false;
    // QProcess quotes the argument when it holds blanks.
    return detachedStart()(notepad, {name});
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath()));
#endif
}

}  // namespace forms
