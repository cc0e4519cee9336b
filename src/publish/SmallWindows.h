#pragma once
// What the small windows share: where they appear and the edge of the
// frameless ones.

class QWidget;

// Centres a window on the screen it is on (the primary screen before it is
// shown).
void CentreOnScreen(QWidget* window);

// Draws a one-pixel edge around a window without a frame of its own, which
// would otherwise not stand out from what lies behind it. Call from
// paintEvent.
void DrawWindowEdge(QWidget* window);
