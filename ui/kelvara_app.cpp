#include "ui/kelvara_app.h"

#include <QFile>
#include <QTimer>
#include <utility>

#include "ui/kelvara_dlg.h"
#include "ui/local_text.h"

QString LoadSkin(const std::string& path) {
    QFile file(FromLocalPath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    return QString::fromUtf8(file.readAll());
}

CKelvaraApp::CKelvaraApp(std::string programFolder)
    : m_strProgramFolder(std::move(programFolder)) {}

int CKelvaraApp::InitInstance(const QString& sourcePath) {
    m_strSkin = LoadSkin(m_strProgramFolder + "/" + kSkinFileName);
    CKelvaraDlg mainDlg(m_strProgramFolder, m_strSkin);
    if (!sourcePath.isEmpty()) {
        QTimer::singleShot(0, &mainDlg, [&mainDlg, sourcePath] { mainDlg.OpenSource(sourcePath); });
    }
    mainDlg.exec();
    return 0;
}
