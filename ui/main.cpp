// kelvara [VIDEO]: the desktop program; a video named on the command line (as file managers'
// "Open With" passes it) is opened at start. --help, --version and a command line that will not
// do are answered on the terminal, before any window or display is needed.
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/frame_memory.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "ui/kelvara_app.h"
#include "ui/resources.h"

namespace {

// Answers --help, --version and a command line that will not do; false when the window is to
// run.
bool Answered(const ProgramRequest& request, int& status) {
    switch (request.m_action) {
        case ProgramRequest::Action::Help:
            std::fputs(ProgramUsageText(), stdout);
            status = 0;
            return true;
        case ProgramRequest::Action::Version:
            std::printf("kelvara %s\n", KelvaraVersion());
            status = 0;
            return true;
        case ProgramRequest::Action::Refused:
            std::fprintf(stderr, "kelvara: %s\n%s", request.m_strError.c_str(), ProgramUsageText());
            status = 2;
            return true;
        case ProgramRequest::Action::Run:
            break;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything that needs a display.
    int status = 0;
    const ProgramRequest request =
        ReadProgramArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (Answered(request, status)) return status;
    KeepFrameBuffersInHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvara"));
    QApplication::setApplicationVersion(QString::fromUtf8(KelvaraVersion()));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvara"));
    QApplication::setWindowIcon(ProgramIcon());
    CKelvaraApp kelvara(ProgramFolder());
    return kelvara.InitInstance(QFile::decodeName(QByteArray::fromStdString(request.m_strSource)));
}
