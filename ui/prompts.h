// Everything that asks the user or hands something to the desktop goes through these
// functions: message boxes, the open and save dialogs, and opening a file or web page with the
// desktop's default program. Each can be answered by a handler instead (the tests answer and
// record them); without a handler the real dialog is shown.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QDialog;
class QFileDialog;
class QWidget;

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QString details;  // shown under the text, smaller
    // Buttons shown with a text of their own instead of the standard one.
    std::vector<std::pair<QMessageBox::StandardButton, QString>> buttonTexts;
    // For a box that comes up by itself where the user may be about to click: its buttons take
    // no click or key for this long after it appears (0: at once).
    int armAfterMs = 0;
};
using MessageBoxHandler = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;

struct FileDialogRequest {
    QWidget* owner = nullptr;
    bool save = false;
    QString filter;         // Qt's filter syntax
    QString defaultSuffix;  // added to a typed name without one (save only)
    QString startPath;      // the folder the dialog opens in, or a file name in it to suggest
};
// The chosen path, or an empty text when the dialog was cancelled.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;
// True when the desktop took the URL.
using OpenUrlHandler = std::function<bool(const QUrl&)>;

// Shows a message box owned by `owner` and gives the button that closed it.
QMessageBox::StandardButton KelvaraMessageBox(
    QWidget* owner, const QString& text, const QString& caption, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// The same for a box with details or buttons of its own; `request.owner` owns it.
QMessageBox::StandardButton KelvaraMessageBox(const MessageBoxRequest& request);
// The box KelvaraMessageBox shows for `request`, not yet shown.
std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request);

// `windowsFilter` is written the Windows way ("Description|*.a;*.b|...||").
// `startPath`: the folder to open in, or (saving) a file to suggest; empty: the current folder.
QString AskOpenFileName(QWidget* owner, const QString& windowsFilter,
                        const QString& startPath = QString());
QString AskSaveFileName(QWidget* owner, const QString& windowsFilter, const QString& defaultSuffix,
                        const QString& startPath = QString());

// The open or save dialog AskOpenFileName and AskSaveFileName show for `request`, not yet
// shown; it gives file sizes in decimal units, as the rest of Kelvara does.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request);

// Opens a file, a folder or a web page with the desktop's default program; false when the
// desktop has no program for it (the caller then shows it another way).
[[nodiscard]] bool OpenWithDesktop(const QUrl& url);

// Turns "Description|*.a;*.b|All Files (*.*)|*.*||" into Qt's "Description (*.a *.b);;All
// Files (*)": a description's own "(…)" is dropped, and "*.*" (every file on Windows) becomes
// "*".
QString ToQtFileFilter(const QString& windowsFilter);

// Runs `dialog` modally over `owner`: the dialog stays a window of its own (so the main
// window's skin does not reach it) but the window manager keeps it above and centred on its
// owner.
int ExecOver(QDialog& dialog, QWidget* owner);

// Install or (with an empty function) remove a handler.
void SetMessageBoxHandler(MessageBoxHandler handler);
void SetFileDialogHandler(FileDialogHandler handler);
void SetOpenUrlHandler(OpenUrlHandler handler);
