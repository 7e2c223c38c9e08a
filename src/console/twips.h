#pragma once
// Positions and sizes of the screen are given in twips (1/1440 inch). At 96 DPI that is
// 15 twips per device-independent pixel; Qt scales device-independent pixels at other
// DPI, so the layout keeps its proportions everywhere.

#include <QRect>

#include <cmath>

namespace console {

constexpr int twipsToPixels(int twips) {
    return (twips * 96 + (twips >= 0 ? 720 : -720)) / 1440;
}

inline QRect twipsRect(int left, int top, int width, int height) {
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

}  // namespace console
