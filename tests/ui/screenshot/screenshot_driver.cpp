// Takes the documentation's screenshots: starts the program the way it starts (the skin beside
// the program, the main window shown modally), loads the clip given on the command line through
// the real probe and saves the main window once its preview, timeline and estimate are in; then
// makes a GIF of the first seconds with the frame selection on, through the real converter, and
// saves the progress window while it encodes, the frame selection window (made larger, a few frames
// selected) and the finished question. Every window is saved as its widgets draw it. Usage:
// kelvara_screenshot <clip> <folder for the PNGs> <scratch folder for the GIF>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "platform/paths.h"
#include "ui/convert_dlg.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"
#include "ui/time_edit.h"

namespace {

template <class T>
T* TopWindow() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(window); found && found->isVisible()) return found;
    }
    return nullptr;
}

bool Save(QWidget& window, const QDir& folder, const char* name) {
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (window.grab().save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <clip> <png folder> <scratch folder>\n", argv[0]);
        return 2;
    }
    const QString clip = QString::fromLocal8Bit(argv[1]);
    const QDir pngs(QString::fromLocal8Bit(argv[2]));
    const QString gif = QDir(QString::fromLocal8Bit(argv[3])).filePath(QStringLiteral("clip.gif"));
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setWindowIcon(ProgramIcon());

    int saved = 0;
    bool failed = false;
    SetFileDialogHandler(
        [clip, gif](const FileDialogRequest& request) { return request.save ? gif : clip; });
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        CKelvaraDlg* dlg = TopWindow<CKelvaraDlg>();
        if (request.text == QLatin1String("Source video loaded!")) {
            // After the box the window gives its controls back; once its preview, timeline strip
            // and size estimate are in, it is photographed and the run starts: the first eight
            // seconds, frames chosen by hand.
            auto* poll = new QTimer(dlg);
            QObject::connect(poll, &QTimer::timeout, [&, dlg, poll] {
                if (dlg->BackgroundBusy()) return;
                poll->stop();
                saved += Save(*dlg, pngs, "main-window.png");
                DialogControlAs<CTenthsTimeEdit>(*dlg, IDC_END_TIME)->SetTenths(80);
                DialogControlAs<QCheckBox>(*dlg, IDC_SELECT_FRAMES)->setChecked(true);
                DialogControlAs<QPushButton>(*dlg, IDC_GENERATE)->click();
            });
            poll->start(100);
            return QMessageBox::Ok;
        }
        if (request.text == QLatin1String("Done! Open it now?")) {
            const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
            box->show();
            saved += Save(*box, pngs, "finished.png");
            QTimer::singleShot(0, [dlg] { dlg->reject(); });
            return QMessageBox::No;
        }
        std::fprintf(stderr, "the program said: %s\n", qPrintable(request.text));
        failed = true;
        QTimer::singleShot(0, [dlg] { dlg->reject(); });
        return QMessageBox::Ok;
    });

    // The windows of the run are photographed as they come; the timer also fires while the
    // run pumps its events between frames.
    bool selectionTaken = false;
    bool progressTaken = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* select = TopWindow<CSelectFrameDlg>(); select && !selectionTaken) {
            selectionTaken = true;
            select->resize(select->size() * 1.5);
            auto* list = DialogControlAs<QListWidget>(*select, IDC_FRAME_LIST);
            list->setCurrentRow(12);
            list->item(13)->setSelected(true);
            list->item(14)->setSelected(true);
            saved += Save(*select, pngs, "frame-selection.png");
            select->accept();
            return;
        }
        auto* progress = TopWindow<CConvertDlg>();
        if (progress && !progressTaken &&
            DialogControlAs<QProgressBar>(*progress, IDC_PROGRESS)->value() >= 75) {
            progressTaken = true;
            saved += Save(*progress, pngs, "progress-window.png");
        }
    });
    watch.start(20);
    QTimer::singleShot(
        0, [] { DialogControlAs<QPushButton>(*TopWindow<CKelvaraDlg>(), IDC_BROWSE)->click(); });

    CKelvaraApp kelvara(ProgramFolder());
    kelvara.InitInstance();
    return !failed && saved == 4 ? 0 : 1;
}
