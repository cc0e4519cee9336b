#pragma once
// Colours that carry a meaning (a success, a failure, a warning, the licensee)
// on a background that the user's colour scheme chooses: the colour keeps its
// hue and is made light enough on a dark background, or dark enough on a light
// one, to be read.

#include <QColor>

// The contrast ratio of two colours as the web's accessibility guidelines
// define it: from 1 (the same luminance) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The least ratio at which text of the normal size reads well.
inline constexpr double kReadableContrast = 4.5;

// `colour` when it stands out from `background` by kReadableContrast;
// otherwise the colour of the same hue and saturation, lightened on a dark
// background or darkened on a light one, just as far as needed.
QColor ReadableOn(const QColor& colour, const QColor& background);
