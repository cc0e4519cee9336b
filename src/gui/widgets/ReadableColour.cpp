#include "gui/widgets/ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace {

double Linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) + 0.0722 * Linear(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor ReadableOn(const QColor& colour, const QColor& background)
{
    if (ContrastRatio(colour, background) >= kReadableContrast)
        return colour;
    // Towards white when white stands out more from the background, else
    // towards black; the last step reaches either, which always reads.
    const bool lighten = ContrastRatio(Qt::white, background) > ContrastRatio(Qt::black, background);
    const QColor hsl = colour.toHsl();
    const float start = hsl.lightnessF();
    constexpr int kSteps = 100;
    for (int step = 1; step <= kSteps; ++step) {
        const float share = static_cast<float>(step) / kSteps;
        const float lightness = lighten ? start + (1.f - start) * share : start * (1.f - share);
        // A grey has no hue (-1): any will do at no saturation.
        const QColor candidate =
            QColor::fromHslF(std::max(0.f, hsl.hslHueF()), hsl.hslSaturationF(), lightness).toRgb();
        if (ContrastRatio(candidate, background) >= kReadableContrast)
            return candidate;
    }
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}
