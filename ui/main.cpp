// kelvara [VIDEO]: the desktop program; a video named on the command line (as file managers'
// "Open With" passes it) is opened at start.
#include <QApplication>
#include <QStringList>

#include "platform/frame_memory.h"
#include "platform/paths.h"
#include "ui/kelvara_app.h"
#include "ui/resources.h"

int main(int argc, char** argv) {
    KeepFrameBuffersInHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvara"));
    QApplication::setWindowIcon(ProgramIcon());
    CKelvaraApp kelvara(ProgramFolder());
    const QStringList arguments = QApplication::arguments();
    return kelvara.InitInstance(arguments.size() > 1 ? arguments.at(1) : QString());
}
