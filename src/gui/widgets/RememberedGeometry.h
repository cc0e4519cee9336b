#pragma once
// A window's size and position kept between starts, in windows.ini of the
// writer's state folder ($XDG_STATE_HOME/Orvanta/JXDWriter/): one section per
// window, its geometry as Qt saves it (Base64). Only for windows whose size
// is the user's; dialogs of a fixed design keep theirs.

class QWidget;

// Gives `window` the size and position it had when it last closed; false
// (and nothing changed) when none is kept or what is kept cannot be read. A
// place that no screen shows any more is moved onto one.
bool RestoreGeometry(QWidget& window, const char* name);

// Keeps the window's size and position (normal geometry and whether it was
// maximised) for the next start. False when the file cannot be written.
bool KeepGeometry(const QWidget& window, const char* name);
