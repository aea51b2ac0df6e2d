#include "forms/fontchoice.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyle>

namespace forms {

namespace {

QString visibleCaption(std::string_view caption) {
    QString text = QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size()));
    // "&" only marks the access key; "&&" would be a literal ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The platform's default sans-serif family, of those installed.
QString defaultFamily([[maybe_unused]] const QStringList& installed) {
#ifdef Q_OS_WIN
    // The captions were drawn in MS Sans Serif; Windows ships its TrueType successor and puts
    // it in the old face's place itself. Where it is missing (Wine has none), the nearest face
    // installed: Tahoma, which Windows ships too, else one with Arial's metrics. Windows' own
    // choice for a face it lacks is a serif one.
    for (const QString& name : {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans")}) {
        if (installed.contains(name, Qt::CaseInsensitive)) return name;
    }
    return QStringLiteral("Microsoft Sans Serif");
#else
    return QStringLiteral("Sans Serif");
#endif
}

QFont sansSerif(const QString& family, double points) {
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

}  // namespace

QStringList FontChoice::narrowerFamilies() {
    return {QStringLiteral("Liberation Sans"),   QStringLiteral("Arimo"),
            QStringLiteral("Nimbus Sans"),       QStringLiteral("Arial"),
            QStringLiteral("Helvetica"),         QStringLiteral("DejaVu Sans Condensed"),
            QStringLiteral("Nimbus Sans Narrow")};
}

int FontChoice::captionOverhead(ControlKind kind, const QStyle& style) {
    switch (kind) {
        case ControlKind::CheckBox:
            return style.pixelMetric(QStyle::PM_IndicatorWidth) +
                   style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 2;
        case ControlKind::Option:
            return style.pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                   style.pixelMetric(QStyle::PM_RadioButtonLabelSpacing) + 2;
        case ControlKind::Button:
            return 2 * (style.pixelMetric(QStyle::PM_DefaultFrameWidth) + 2);
        case ControlKind::Frame:
            return 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
        default:
            return 0;
    }
}

bool FontChoice::captionsFit(const QFont& font, std::span<const ControlEntry> layout,
                             const QStyle& style) {
    const QFontMetrics metrics(font);
    for (const auto& entry : layout) {
        if (entry.caption.empty()) continue;
        const QString text = visibleCaption(entry.caption);
        const int width = twipsToPixels(entry.width) - captionOverhead(entry.kind, style);
        const int height = twipsToPixels(entry.height);
        const QRect box(0, 0, width, 10000);
        const QRect needed = metrics.boundingRect(box, Qt::TextWordWrap, text);
        if (needed.width() > width || needed.height() > height) return false;
        // A single-line control must not wrap its caption.
        if (entry.kind != ControlKind::Label && metrics.horizontalAdvance(text) > width)
            return false;
    }
    return true;
}

QFont FontChoice::choose(std::span<const ControlEntry> layout, const QStyle& style) {
    const QStringList installed = QFontDatabase::families();
    const QString family = defaultFamily(installed);
    const QFont preferred = sansSerif(family, kPointSize);
    if (captionsFit(preferred, layout, style)) return preferred;
    for (const QString& narrower : narrowerFamilies()) {
        if (!installed.contains(narrower)) continue;
        QFont font(narrower);
        font.setPointSizeF(kPointSize);
        if (captionsFit(font, layout, style)) return font;
    }
    for (double points = kPointSize - 0.25; points >= 6.0; points -= 0.25) {
        const QFont smaller = sansSerif(family, points);
        if (captionsFit(smaller, layout, style)) return smaller;
    }
    return preferred;
}

}  // namespace forms
