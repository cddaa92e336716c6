// The application: loads the skin, shows the main window until it is closed, which ends the
// program.
#pragma once

#include <QString>
#include <string>
#include <vector>

// The skin file beside the program: a Qt style sheet the main window wears.
inline constexpr char kSkinFileName[] = "ui.smf";

// The style sheet in the file at `path`; empty when there is none (the platform's look).
QString LoadSkin(const std::string& path);

// What `kelvara [OPTION] [VIDEO]` was asked to do, read before any window exists.
struct ProgramRequest {
    enum class Action { Run, Help, Version, Refused };
    Action m_action = Action::Run;
    std::string m_strSource;  // with Run: the video to open ("": none)
    std::string m_strError;   // with Refused: what is wrong with the command line
};
// Reads the arguments after the program's name: --help (or -h), --version, "--" before a video
// whose name starts with '-', and at most one video; Qt's own options (-platform, -style, ...)
// are passed over, for the application object to take.
[[nodiscard]] ProgramRequest ReadProgramArguments(const std::vector<std::string>& args);
// What `kelvara --help` prints.
const char* ProgramUsageText();

class CKelvaraApp {
  public:
    explicit CKelvaraApp(std::string programFolder);

    // Runs the program: the main window, modally, until it closes; a `sourcePath` given is
    // opened as soon as the window shows. Gives the exit code.
    int InitInstance(const QString& sourcePath = QString());

  private:
    std::string m_strProgramFolder;
    QString m_strSkin;
};
