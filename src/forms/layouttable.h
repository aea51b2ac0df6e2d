#pragma once

#include <span>
#include <string_view>

namespace forms {

enum class ControlKind { Label, TextBox, ComboBox, CheckBox, Option, Button, Frame, Line };

// One control of the main window: place and size in twips (1440 to the inch, 15 to a pixel at
// 96 dpi), relative to the client area or, for controls inside a frame, to that frame.
struct ControlEntry {
    std::string_view name;
    ControlKind kind;
    std::string_view caption;
    std::string_view toolTip;
    int x, y, width, height;
    std::string_view parent = {};  // empty: the client area
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 12525;
inline constexpr int kClientHeightTwips = 5640;
inline constexpr int kScreenLeftTwips = 450;
inline constexpr int kScreenTopTwips = 1590;

constexpr int twipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Every control of the main window in creation order; a frame precedes the controls inside it.
std::span<const ControlEntry> mainWindowLayout();

// The tab order of the controls that can take the focus.
std::span<const std::string_view> mainWindowTabOrder();

}  // namespace forms
