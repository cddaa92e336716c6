// Takes the documentation's screenshot of the main window: starts the program the way it
// starts (the skin beside the program, the main window shown modally), loads the clip given on
// the command line through the real probe, and saves the window, as its widgets draw it, as a PNG
// once it shows the loaded source with its preview, timeline and estimate. Usage:
// kelvara_screenshot <clip> <png>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "platform/paths.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/prompts.h"
#include "ui/resources.h"

namespace {

CKelvaraDlg* MainWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CKelvaraDlg*>(window)) return dlg;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <clip> <png>\n", argv[0]);
        return 2;
    }
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const QString png = QString::fromLocal8Bit(argv[2]);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setWindowIcon(ProgramIcon());

    int exitCode = 1;
    SetFileDialogHandler([clip](const FileDialogRequest&) { return clip; });
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        if (request.text != QLatin1String("Source video loaded!")) {
            std::fprintf(stderr, "the program said: %s\n", qPrintable(request.text));
            QTimer::singleShot(0, [] { MainWindow()->reject(); });
            return QMessageBox::Ok;
        }
        // After the box the window gives its controls back; it is photographed once the
        // preview, the timeline's strip and the size estimate are in.
        auto* poll = new QTimer(MainWindow());
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            CKelvaraDlg* dlg = MainWindow();
            if (dlg->BackgroundBusy()) return;
            poll->stop();
            exitCode = dlg->grab().save(png) ? 0 : 1;
            dlg->reject();
        });
        poll->start(100);
        return QMessageBox::Ok;
    });
    QTimer::singleShot(0, [] { DialogControlAs<QPushButton>(*MainWindow(), IDC_BROWSE)->click(); });

    CKelvaraApp kelvara(ProgramFolder());
    kelvara.InitInstance();
    return exitCode;
}
