// How the main window stays usable during a run: a budgeted conversion of a 1080p clip driven
// as a user drives it (the real window on Qt's offscreen platform, the real converter), with a
// timer ticking every 5 ms on the window's thread; reports the longest stretch between two
// ticks (the longest the window could not repaint or take a click) as a share of the run. Then
// the same run is cancelled at points spread over its time, and the time from the click on
// Cancel to the "Cancelled!" message is reported as a share of the whole run. Last, how long a
// change of a setting holds the window while it stops the size estimate under way.
// Usage: bench_window_latency <scratch folder>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

#include "test_support.h"
#include "ui/dialog_template.h"
#include "ui/kelvara_dlg.h"
#include "ui/resources.h"
#include "ui_test_support.h"

namespace {

using kelvara::uitest::CPromptRecorder;

struct Measured {
    double runMs = 0;
    double longestGapMs = 0;
    double cancelMs = -1;  // from the click on Cancel to the message; -1: not cancelled
};

// One run into `gif`; cancelled `cancelAfterMs` after the progress window opened (< 0: never).
Measured Run(CKelvaraDlg& dlg, CPromptRecorder& prompts, const std::string& gif,
             double cancelAfterMs) {
    Measured measured;
    prompts.Clear();
    prompts.QueueSave(QString::fromStdString(gif));
    QElapsedTimer run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        measured.longestGapMs =
            std::max(measured.longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer cancelled;
    kelvara::uitest::CShowWatcher watcher("CConvertDlg", [&](QWidget* window) {
        run.start();
        sinceTick.start();
        ticker.start();
        if (cancelAfterMs < 0) return;
        QTimer::singleShot(static_cast<int>(cancelAfterMs), window, [&, window] {
            cancelled.start();
            QTest::mouseClick(DialogControl(*window, IDCANCEL), Qt::LeftButton);
        });
    });
    prompts.WhileBoxShown([&](const kelvara::uitest::RecordedBox& box) {
        if (box.text == QStringLiteral("Cancelled!") && cancelled.isValid()) {
            measured.cancelMs = static_cast<double>(cancelled.nsecsElapsed()) / 1e6;
        }
    });
    QTest::mouseClick(DialogControl(dlg, IDC_GENERATE), Qt::LeftButton);
    // A cancelled run's end comes shortly after its window has closed.
    while (!DialogControl(dlg, IDC_GENERATE)->isEnabled()) QTest::qWait(5);
    measured.runMs = static_cast<double>(run.nsecsElapsed()) / 1e6;
    ticker.stop();
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <scratch folder>\n", argv[0]);
        return 2;
    }
    const std::string scratch = argv[1];
    kelvara::uitest::UseFreshCacheFolder(scratch);
    const std::string clip = scratch + "/clip.mp4";
    kelvara::test::MakeClip(clip, 8, 1920, 1080);

    CPromptRecorder prompts;
    CKelvaraDlg dlg(kelvara::test::BinaryDir());
    if (!kelvara::uitest::LoadSource(dlg, prompts, clip)) {
        std::fprintf(stderr, "the clip did not load\n");
        return 1;
    }
    DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
    DialogControlAs<QLineEdit>(dlg, IDC_MAX_SIZE)->setText(QStringLiteral("2"));
    prompts.Answer(QString(), QMessageBox::Yes);  // the large size question

    const Measured whole = Run(dlg, prompts, scratch + "/whole.gif", -1);
    std::printf(
        "budgeted 1080p run: %.2f s; longest stretch without the window's timer: "
        "%.0f ms (%.3f of the run)\n",
        whole.runMs / 1000, whole.longestGapMs, whole.longestGapMs / whole.runMs);
    double worst = 0;
    for (const double share : {0.05, 0.15, 0.3, 0.5, 0.7, 0.9}) {
        const Measured cut = Run(dlg, prompts, scratch + "/cut.gif", share * whole.runMs);
        if (cut.cancelMs < 0) continue;
        worst = std::max(worst, cut.cancelMs / whole.runMs);
        std::printf(
            "Cancel at %3.0f%%: the message after %.0f ms (%.3f of the run); longest "
            "stretch %.0f ms\n",
            share * 100, cut.cancelMs, cut.cancelMs / whole.runMs, cut.longestGapMs);
    }
    std::printf("largest Cancel share: %.3f\n", worst);

    // The estimate starts 400 ms after the last change; a change while it runs stops it.
    QLineEdit* width = DialogControlAs<QLineEdit>(dlg, IDC_WIDTH);
    double longestStopMs = 0;
    int side = 1920;
    for (const int intoEstimateMs : {50, 200, 400, 800, 1200}) {
        width->setText(QString::number(side -= 2));
        QTest::qWait(400 + intoEstimateMs);
        if (!dlg.EstimateBusy()) continue;
        QElapsedTimer held;
        held.start();
        width->setText(QString::number(side -= 2));
        const double ms = static_cast<double>(held.nsecsElapsed()) / 1e6;
        longestStopMs = std::max(longestStopMs, ms);
        std::printf("a change %4d ms into an estimate holds the window %.1f ms\n", intoEstimateMs,
                    ms);
    }
    std::printf("longest hold by a stopped estimate: %.1f ms\n", longestStopMs);
    return 0;
}
