#include "listeditor.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <fstream>
#include <string>

namespace soak {

namespace {

std::string listText(std::mt19937_64& rng) {
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string text;
    switch (pick(7)) {
        case 0:  // left empty
            break;
        case 1:  // a few frequencies, one a line
            for (int i = 0, n = 1 + pick(12); i < n; ++i)
                text +=
                    std::to_string(1000 + pick(19000)) + "." + std::to_string(pick(1000)) + "\r\n";
            break;
        case 2:  // more than the list holds
            for (int i = 0, n = 1001 + pick(200); i < n; ++i)
                text += std::to_string(2000 + i) + ",";
            break;
        case 3:  // words, blanks and numbers mixed
            text = "\xEF\xBB\xBF 2500\n\nabc\n3000 , 3100\n1e3\n-5\n,,\n 4 5 0 0\n";
            break;
        case 4:  // bytes of every kind
            for (int i = 0, n = pick(400); i < n; ++i) text.push_back(static_cast<char>(pick(256)));
            break;
        case 5:  // numbers at the edges of a double
            text = "1e308\n-1e308\n1e-320\n1e999\n0\n0.0000001\n99999999999999999999\n";
            break;
        default:  // a long line without a break
            text.assign(static_cast<std::size_t>(70000 + pick(1000)), '7');
            break;
    }
    return text;
}

}  // namespace

ListEditor::ListEditor(std::mt19937_64& rng, QString folder)
    : m_rng(rng), m_folder(QDir(folder).canonicalPath()) {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    m_previousStart =
        forms::replaceDetachedStart([this](const QString& program, const QStringList& arguments) {
            if (program != forms::systemNotepadPath() || arguments.size() != 1) {
                ++m_opened;
                ++m_escapes;
                return true;
            }
            open(QUrl::fromLocalFile(QFileInfo(arguments.front()).absoluteFilePath()));
            return true;
        });
}

ListEditor::~ListEditor() {
    forms::replaceDetachedStart(std::move(m_previousStart));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void ListEditor::open(const QUrl& url) {
    ++m_opened;
    const QFileInfo file(url.toLocalFile());
    if (QDir(file.absolutePath()).canonicalPath() != m_folder) {
        ++m_escapes;
        return;
    }
    std::ofstream out(file.absoluteFilePath().toStdString(), std::ios::binary | std::ios::trunc);
    out << listText(m_rng);
}

}  // namespace soak
