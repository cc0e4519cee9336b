#pragma once
// The program's pictures (application icon, maker's logo) are compiled into
// the window library; a window that shows one calls this first.
void LoadWriterResources();
