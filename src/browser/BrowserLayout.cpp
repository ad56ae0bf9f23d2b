/*
 * Scales the outer size to units, applies the size rule, and rounds the browser's result back to
 * pixels.
 */
#include "browser/BrowserLayout.h"

#include <QtMath>

namespace BrowserLayout {

namespace {
int toPixels(int units) {
    return qRound(double(units) / kUnitsPerPixel);
}
} // namespace

std::optional<QRect> size(QSize outerPixels) {
    const int height = outerPixels.height() * kUnitsPerPixel;
    const int width = outerPixels.width() * kUnitsPerPixel;
    if (height <= kLeastUnits || width <= kLeastUnits)
        return std::nullopt;
    // An 800x600 window gives 793x587: (12000-100)/15 and (9000-200)/15, rounded.
    return QRect(0, 0, toPixels(width - kWidthLessUnits), toPixels(height - kHeightLessUnits));
}

} // namespace BrowserLayout
