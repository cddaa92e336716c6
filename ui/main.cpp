// kelvara: the desktop program. It takes no command-line arguments of its own.
#include <QApplication>

#include "platform/paths.h"
#include "ui/kelvara_app.h"
#include "ui/resources.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvara"));
    QApplication::setWindowIcon(ProgramIcon());
    CKelvaraApp kelvara(ProgramFolder());
    return kelvara.InitInstance();
}
