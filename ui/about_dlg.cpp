/*
 * Builds the modal About box from its dialog template and lets the OK button close it with an
 * accepted result.
 */
#include "ui/about_dlg.h"

#include <QPushButton>

#include "ui/resources.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    BuildDialog(*this, AboutDialogTemplate());
    connect(DialogControlAs<QPushButton>(*this, IDOK), &QPushButton::clicked, this,
            &QDialog::accept);
}
