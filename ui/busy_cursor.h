// The wait cursor over a whole window, its controls included, while the program is busy.
#pragma once

class QWidget;

// Busy: the wait cursor over `window` and every control in it (edit fields too). Not busy:
// each control gets its own cursor back (the arrow, the text cursor in edit fields).
void ShowBusyCursor(QWidget& window, bool busy);
