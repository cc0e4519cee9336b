#pragma once
// What the small windows share: where they appear and the edge of the
// frameless ones.

class BusyIndicator;
class ElidedLabel;
class QString;
class QWidget;

// Centres a window on the screen it is on (the primary screen before it is
// shown).
void CentreOnScreen(QWidget* window);

// Centres a window on the window that owns it when that one is shown, and on
// the screen otherwise. Call when the window is about to be shown.
void CentreOnOwner(QWidget* window);

// Widens a window of fixed size so that its whole title fits in its title
// bar beside the title bar's buttons; keeps its height.
void FitTitle(QWidget* window);

// Draws a one-pixel edge around a window without a frame of its own, which
// would otherwise not stand out from what lies behind it. Call from
// paintEvent.
void DrawWindowEdge(QWidget* window);

// Readies the progress or the busy window once its form is set up: it frees
// itself when closed, keeps its size, stands centred, shows `text`, runs its
// indicator, and paints at once when shown.
void StartBusyWindow(QWidget* window, ElidedLabel* info, BusyIndicator* animation, const QString& text);
