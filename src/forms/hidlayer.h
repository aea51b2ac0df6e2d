#pragma once

#include <QString>

namespace forms {

// The HID layer the console reaches units through, with its version, for the About box: hidapi
// and the version built against, or on Windows the system's hid.dll and its file version.
QString hidLayerText();

}  // namespace forms
