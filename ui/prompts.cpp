#include "ui/prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QWindow>
#include <utility>

namespace {

MessageBoxHandler& MessageHandler() {
    static MessageBoxHandler handler;
    return handler;
}

FileDialogHandler& FileHandler() {
    static FileDialogHandler handler;
    return handler;
}

OpenUrlHandler& UrlHandler() {
    static OpenUrlHandler handler;
    return handler;
}

QString RunFileDialog(const FileDialogRequest& request) {
    if (FileHandler()) return FileHandler()(request);
    QFileDialog dialog(nullptr, QString(), request.startPath, request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (ExecOver(dialog, request.owner) != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

}  // namespace

QMessageBox::StandardButton KelvaraMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons) {
    return KelvaraMessageBox(MessageBoxRequest{owner, text, caption, icon, buttons, {}, {}});
}

QMessageBox::StandardButton KelvaraMessageBox(const MessageBoxRequest& request) {
    if (MessageHandler()) return MessageHandler()(request);
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
    ExecOver(*box, request.owner);
    QAbstractButton* clicked = box->clickedButton();
    return clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const MessageBoxRequest& request) {
    // Texts keep the Windows line ends of their makers; the box wants plain line feeds.
    QString shown = request.text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto box = std::make_unique<QMessageBox>(request.icon, request.caption, shown, request.buttons);
    box->setInformativeText(request.details);
    for (const auto& [button, buttonText] : request.buttonTexts) {
        if (QAbstractButton* shownButton = box->button(button)) shownButton->setText(buttonText);
    }
    return box;
}

QString AskOpenFileName(QWidget* owner, const QString& windowsFilter, const QString& startPath) {
    return RunFileDialog({owner, false, ToQtFileFilter(windowsFilter), QString(), startPath});
}

QString AskSaveFileName(QWidget* owner, const QString& windowsFilter, const QString& defaultSuffix,
                        const QString& startPath) {
    return RunFileDialog({owner, true, ToQtFileFilter(windowsFilter), defaultSuffix, startPath});
}

bool OpenWithDesktop(const QUrl& url) {
    if (UrlHandler()) return UrlHandler()(url);
    return QDesktopServices::openUrl(url);
}

QString ToQtFileFilter(const QString& windowsFilter) {
    const QStringList parts = windowsFilter.split(QLatin1Char('|'));
    static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;  // the "||" that ends the list
        QString description = parts[i];
        description.remove(ownPatterns);
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        }
        filters << description.trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

int ExecOver(QDialog& dialog, QWidget* owner) {
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    if (ownerWindow && ownerWindow->isVisible()) {
        dialog.winId();  // makes the native window, so that it can name its owner
        if (dialog.windowHandle() && ownerWindow->windowHandle()) {
            dialog.windowHandle()->setTransientParent(ownerWindow->windowHandle());
        }
        dialog.adjustSize();
        const QRect frame = ownerWindow->frameGeometry();
        dialog.move(frame.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    return dialog.exec();
}

void SetMessageBoxHandler(MessageBoxHandler handler) { MessageHandler() = std::move(handler); }
void SetFileDialogHandler(FileDialogHandler handler) { FileHandler() = std::move(handler); }
void SetOpenUrlHandler(OpenUrlHandler handler) { UrlHandler() = std::move(handler); }
