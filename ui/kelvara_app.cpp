/*
 * Reads the command line, loads the style sheet and runs the main window. ReadProgramArguments
 * works on plain strings and only describes what was asked for; acting on it is left to the
 * caller. InitInstance loads the skin from the program folder, hands it to a CKelvaraDlg and stays
 * in that dialog's event loop until it closes.
 */
#include "ui/kelvara_app.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <utility>

#include "ui/kelvara_dlg.h"
#include "ui/local_text.h"

QString LoadSkin(const std::string& path) {
    QFile file(FromLocalPath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    return QString::fromUtf8(file.readAll());
}

namespace {

// Qt's own options, which the application object takes out of the command line: those that
// take the next argument as their value, and those that stand alone.
constexpr const char* kQtOptionsWithValue[] = {"platform",
                                               "platformpluginpath",
                                               "platformtheme",
                                               "plugin",
                                               "qwindowgeometry",
                                               "qwindowicon",
                                               "qwindowtitle",
                                               "display",
                                               "geometry",
                                               "title",
                                               "name",
                                               "style",
                                               "stylesheet",
                                               "session"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes, and whether it holds its value ("-style=fusion").
std::string OptionName(const std::string& arg, bool& holdsValue) {
    // "--style=fusion" gives "style" and holds its value; "-display" gives "display" and does not.
    // The caller passes only arguments that start with '-' and have more than one character.
    const std::string bare = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    const size_t equals = bare.find('=');
    holdsValue = equals != std::string::npos;
    return bare.substr(0, equals);
}

}  // namespace

// The first argument that settles the matter ends the walk. "a.mp4 --help" gives Help with the
// source already filled in, so m_strSource counts only with Run.
ProgramRequest ReadProgramArguments(const std::vector<std::string>& args) {
    ProgramRequest request;
    bool optionsOver = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsOver && (arg == "--help" || arg == "-h")) {
            request.m_action = ProgramRequest::Action::Help;
            return request;
        }
        if (!optionsOver && arg == "--version") {
            request.m_action = ProgramRequest::Action::Version;
            return request;
        }
        if (!optionsOver && arg == "--") {
            optionsOver = true;
            continue;
        }
        // A lone "-" is too short to be an option and is taken as the video's name.
        if (!optionsOver && arg.size() > 1 && arg[0] == '-') {
            bool holdsValue = false;
            const std::string name = OptionName(arg, holdsValue);
            if (std::find(std::begin(kQtFlags), std::end(kQtFlags), name) != std::end(kQtFlags)) {
                continue;
            }
            if (std::find(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), name) !=
                std::end(kQtOptionsWithValue)) {
                // The next argument is the value and is skipped unread: in "-style fusion a.mp4"
                // only "a.mp4" becomes the source. If the value is missing, the index passes the
                // end and the loop stops.
                if (!holdsValue) ++i;
                continue;
            }
            request.m_action = ProgramRequest::Action::Refused;
            request.m_strError = "unknown option '" + arg + "'";
            return request;
        }
        // An empty argument leaves the source empty, so it does not count as a video.
        if (!request.m_strSource.empty()) {
            request.m_action = ProgramRequest::Action::Refused;
            request.m_strError = "one video at a time";
            return request;
        }
        request.m_strSource = arg;
    }
    return request;
}

const char* ProgramUsageText() {
    return "Usage: kelvara [VIDEO]\n"
           "Turns a stretch of a video into an animated GIF, in a window.\n"
           "\n"
           "  VIDEO       a video to open at start (after \"--\" when its name starts with '-')\n"
           "  --help      show this text and end\n"
           "  --version   show the version and end\n"
           "\n"
           "For scripts and batch work there is kelvara-cli.\n";
}

CKelvaraApp::CKelvaraApp(std::string programFolder)
    : m_strProgramFolder(std::move(programFolder)) {}

// Gives 0 however the dialog was closed.
int CKelvaraApp::InitInstance(const QString& sourcePath) {
    m_strSkin = LoadSkin(m_strProgramFolder + "/" + kSkinFileName);
    CKelvaraDlg mainDlg(m_strProgramFolder, m_strSkin);
    if (!sourcePath.isEmpty()) {
        // The zero timer fires from the event loop that exec starts, not before it. The dialog is
        // the timer's context, so the call is dropped if the dialog goes first.
        QTimer::singleShot(0, &mainDlg, [&mainDlg, sourcePath] { mainDlg.OpenSource(sourcePath); });
    }
    mainDlg.exec();
    return 0;
}
