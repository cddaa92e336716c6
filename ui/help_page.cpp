/*
 * Finds the help page on disk and shows it. ShowHelp goes through three cases in order: a missing
 * file ends in a warning, a page the desktop opens needs nothing more, and otherwise a CHelpDlg
 * displays it.
 */
#include "ui/help_page.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/local_text.h"
#include "ui/prompts.h"
#include "ui/resources.h"

// Only the first place is tested. The second is returned unchecked, and ShowHelp reports it if no
// page is there.
std::string HelpPagePath(const std::string& programFolder) {
    const std::string beside = programFolder + "/faq.htm";
    return QFileInfo::exists(FromLocalPath(beside))
               ? beside
               : programFolder + "/" + KELVARA_HELP_PAGE_FROM_PROGRAMS;
}

void ShowHelp(QWidget* owner, const std::string& path) {
    // Removes any "." and ".." parts, so the warning and the URL carry a plain path.
    const QString page = QDir::cleanPath(FromLocalPath(path));
    if (!QFileInfo(page).isFile()) {
        KelvaraMessageBox(owner,
                          QStringLiteral("The help page is missing:\n\n") + page +
                              QStringLiteral("\n\nReinstalling Kelvara puts it back."),
                          QStringLiteral("Error"), QMessageBox::Warning);
        return;
    }
    if (OpenWithDesktop(QUrl::fromLocalFile(page))) return;
    CHelpDlg help(page);
    ExecOver(help, owner);
}

CHelpDlg::CHelpDlg(const QString& pagePath, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Kelvara Help"));
    setWindowIcon(ProgramIcon());
    m_pBrowser = new QTextBrowser(this);
    // Links to other sites go to the browser when there is one; the page's own anchors stay.
    m_pBrowser->setOpenExternalLinks(true);
    m_pBrowser->setSource(QUrl::fromLocalFile(pagePath));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as the box's rejected signal.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pBrowser, 1);
    layout->addWidget(buttons);
    resize(640, 560);
}
