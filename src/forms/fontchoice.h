#pragma once

#include <QFont>
#include <QStringList>
#include <span>

#include "forms/layouttable.h"

class QStyle;

namespace forms {

// The window's captions were drawn for an 8.25 pt sans-serif face. Picks the platform's default
// sans-serif (on Windows Microsoft Sans Serif) at that size when every caption fits its control,
// else the first narrower face that does, else the largest smaller size of the default face that
// does.
class FontChoice {
  public:
    static constexpr double kPointSize = 8.25;

    // Faces tried after the default one, narrowest last-resort metrics first.
    static QStringList narrowerFamilies();

    static QFont choose(std::span<const ControlEntry> layout, const QStyle& style);

    // Whether every caption of the layout fits inside its control in this font.
    static bool captionsFit(const QFont& font, std::span<const ControlEntry> layout,
                            const QStyle& style);
    // Pixels a caption needs beside its text: the indicator of a check box or option, the
    // margins of a button.
    static int captionOverhead(ControlKind kind, const QStyle& style);
};

}  // namespace forms
