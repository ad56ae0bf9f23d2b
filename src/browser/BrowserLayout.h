#pragma once

#include <QRect>
#include <QSize>

#include <optional>

// Where the site browser sits in its window. Lengths of the layout rule are window units, 15 to a
// pixel: the browser fills the client area from its top-left corner, 200 units (13 pixels) less
// high and 100 units (7 pixels) less wide than the window's outer size. At 200 units or less in
// either direction the rule does not apply and the browser keeps its place and size.
namespace BrowserLayout {

inline constexpr int kUnitsPerPixel = 15;
inline constexpr int kLeastUnits = 200;
inline constexpr int kHeightLessUnits = 200;
inline constexpr int kWidthLessUnits = 100;

// The browser's geometry in the client area for a window of this outer size in pixels (frame
// and caption included), or nothing when the browser is to stay as it is.
std::optional<QRect> size(QSize outerPixels);

} // namespace BrowserLayout
