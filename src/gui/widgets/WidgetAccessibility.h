#pragma once
// What a screen reader is told about the program's own widgets, where the
// widget's class alone does not say it: the colour box names its colour
// beside the label that names the box, the busy indicator is an animation
// that says whether it runs. Installed once by the application.

#include <QColor>
#include <QString>

// Installs the accessibility factory of the program's widgets; a second call
// does nothing.
void InstallWidgetAccessibility();

// A colour as it is spoken: the nearest plain colour name and the hex code,
// "red (#FF0000)", or "close to red (#F01010)" when it is not that exact
// colour.
QString SpokenColour(const QColor& colour);
