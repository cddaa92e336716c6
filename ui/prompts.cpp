/*
 * Asks the user through message boxes and file dialogs, and hands URLs to the desktop. Each
 * request first goes to its installed handler, if there is one; otherwise the Make functions build
 * a Qt dialog and ExecOver sizes, places and runs it. The handlers live in function-local statics
 * shared by the whole program, which the setters at the end replace. File filters are converted to
 * Qt's syntax before the request is made, so handlers and dialogs see the same text.
 */
#include "ui/prompts.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QIdentityProxyModel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "pipeline/settings.h"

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

// An empty string stands for both a cancelled dialog and an empty selection, so callers have one
// case to test.
QString RunFileDialog(const FileDialogRequest& request) {
    if (FileHandler()) return FileHandler()(request);
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(request);
    if (ExecOver(*dialog, request.owner) != QDialog::Accepted) return QString();
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// The file list's sizes in the decimal units Kelvara gives sizes in ("2.5 MB", as file managers
// show them), not the binary ones Qt's dialog would show ("2.4 MiB").
class CDecimalSizes : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Replaces only the displayed text of the size column; other roles and columns pass through,
    // as does everything when the source is not a QFileSystemModel.
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files && role == Qt::DisplayRole && index.column() == kSizeColumn) {
            const QModelIndex file = mapToSource(index);
            // Folders get a blank size. Below, 999 is shown as "999 bytes", and from 1000 on
            // FileSizeText picks the wording.
            if (files->isDir(file)) return QString();
            const qint64 bytes = files->size(file);
            return bytes < 1000 ? QStringLiteral("%1 bytes").arg(bytes)
                                : QString::fromStdString(FileSizeText(bytes));
        }
        return QIdentityProxyModel::data(index, role);
    }

  private:
    static constexpr int kSizeColumn = 1;  // QFileSystemModel's
};

}  // namespace

// Built without a parent; ExecOver ties it to the owner's window when it runs.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request) {
    auto dialog =
        std::make_unique<QFileDialog>(nullptr, QString(), request.startPath, request.filter);
    dialog->setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->setProxyModel(new CDecimalSizes(dialog.get()));  // owned by the dialog
    return dialog;
}

QMessageBox::StandardButton KelvaraMessageBox(QWidget* owner, const QString& text,
                                              const QString& caption, QMessageBox::Icon icon,
                                              QMessageBox::StandardButtons buttons) {
    return KelvaraMessageBox(MessageBoxRequest{owner, text, caption, icon, buttons, {}, {}});
}

// A handler gets the text as the caller wrote it, "\r\n" included; line ends are changed only for
// the real box.
QMessageBox::StandardButton KelvaraMessageBox(const MessageBoxRequest& request) {
    if (MessageHandler()) return MessageHandler()(request);
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
    ExecOver(*box, request.owner);
    // The button belongs to the box, so it is turned into its standard value before the box is
    // destroyed.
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
        // A text for a button that is not among request.buttons finds no button and is skipped.
        if (QAbstractButton* shownButton = box->button(button)) shownButton->setText(buttonText);
    }
    if (request.armAfterMs > 0) {
        for (QAbstractButton* button : box->buttons()) button->setEnabled(false);
        QMessageBox* shown = box.get();
        // With the box as context object, the timer's call is dropped if the box is destroyed
        // first, so the captured pointer is not used after that.
        QTimer::singleShot(request.armAfterMs, shown, [shown] {
            for (QAbstractButton* button : shown->buttons()) button->setEnabled(true);
        });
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
    // Anchored at the end, so only the last parentheses go: "Clips (old) (*.avi)" becomes "Clips
    // (old)".
    static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList filters;
    // Takes description and patterns in pairs; a last description without patterns is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;  // the "||" that ends the list
        QString description = parts[i];
        description.remove(ownPatterns);
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            // In Qt "*.*" would match only names with a dot.
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        }
        filters << description.trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

// `owner` may be any control, since its top-level window is what counts. With no visible owner the
// dialog is limited to the primary screen's size and its position is not set here.
int ExecOver(QDialog& dialog, QWidget* owner) {
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    // A window that chose its own size keeps it; the others take the size their contents ask.
    if (!dialog.testAttribute(Qt::WA_Resized)) dialog.adjustSize();
    const bool overOwner = ownerWindow && ownerWindow->isVisible();
    // The window manager's frame, as it frames the owner, is room the window does not have.
    const QMargins frame =
        overOwner
            ? QMargins(ownerWindow->geometry().left() - ownerWindow->frameGeometry().left(),
                       ownerWindow->geometry().top() - ownerWindow->frameGeometry().top(),
                       ownerWindow->frameGeometry().right() - ownerWindow->geometry().right(),
                       ownerWindow->frameGeometry().bottom() - ownerWindow->geometry().bottom())
            : QMargins();
    const QScreen* screen = overOwner ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry().marginsRemoved(frame) : QRect();
    // The minimum size is applied last, so it wins even where the screen is smaller.
    if (screen)
        dialog.resize(dialog.size().boundedTo(area.size()).expandedTo(dialog.minimumSize()));
    if (overOwner) {
        dialog.winId();  // makes the native window, so that it can name its owner
        if (dialog.windowHandle() && ownerWindow->windowHandle()) {
            dialog.windowHandle()->setTransientParent(ownerWindow->windowHandle());
        }
        QRect placed(QPoint(), dialog.size());
        placed.moveCenter(ownerWindow->geometry().center());
        // Wholly on the screen, even over an owner near its edge.
        if (screen) {
            // QRect's right() is left + width - 1, hence the + 1: in an area 1920 wide from 0, a
            // dialog 400 wide starts at 1520 at most. The max keeps clamp's bounds in order; a
            // dialog wider than the area starts at its left edge.
            placed.moveLeft(std::clamp(placed.left(), area.left(),
                                       std::max(area.left(), area.right() + 1 - placed.width())));
            placed.moveTop(std::clamp(placed.top(), area.top(),
                                      std::max(area.top(), area.bottom() + 1 - placed.height())));
        }
        // `placed` is the area inside the frame, but move() positions a window by its frame's
        // corner: (100, 80) with a frame of 2 left and 30 top moves to (98, 50).
        dialog.move(placed.topLeft() - QPoint(frame.left(), frame.top()));
    }
    return dialog.exec();
}

void SetMessageBoxHandler(MessageBoxHandler handler) { MessageHandler() = std::move(handler); }
void SetFileDialogHandler(FileDialogHandler handler) { FileHandler() = std::move(handler); }
void SetOpenUrlHandler(OpenUrlHandler handler) { UrlHandler() = std::move(handler); }
