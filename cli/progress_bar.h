#pragma once

// A progress bar on standard error, drawn only when standard error is a terminal.
class CProgressBar {
  public:
    explicit CProgressBar(bool wanted);
    ~CProgressBar();
    // Position 0 to 100, as the desktop program's bar: extraction fills the first half.
    void Set(int position);
    // Ends the bar's line, if one was drawn.
    void Finish();

  private:
    bool m_bEnabled;
    bool m_bDrawn = false;
    int m_nPosition = -1;
};
