// The Help button's FAQ page: a local page shipped with the program, shown in the desktop's
// browser or, when there is none, in a window of Kelvara's own.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QTextBrowser;

// The FAQ page: "faq.htm" beside the program (a build tree) when it is there, otherwise the
// page the installation put in the documentation folder (found from the program folder).
std::string HelpPagePath(const std::string& programFolder);

// Shows the page at `path` over `owner`: in the browser, else in a CHelpDlg; a page that is
// missing is reported.
void ShowHelp(QWidget* owner, const std::string& path);

class CHelpDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CHelpDlg(const QString& pagePath, QWidget* parent = nullptr);

    const QTextBrowser& Browser() const { return *m_pBrowser; }

  private:
    QTextBrowser* m_pBrowser = nullptr;
};
