// The application: loads the skin, shows the main window until it is closed, which ends the
// program.
#pragma once

#include <QString>
#include <string>

// The skin file beside the program: a Qt style sheet the main window wears.
inline constexpr char kSkinFileName[] = "ui.smf";

// The style sheet in the file at `path`; empty when there is none (the platform's look).
QString LoadSkin(const std::string& path);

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
