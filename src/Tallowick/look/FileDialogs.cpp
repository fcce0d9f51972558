/*
 * Asks the user for folders or files through Qt's own dialogs and puts text on the clipboard. Each
 * request builds a dialog on the stack over the active window, sets it up, and blocks in it until
 * it is closed. Single choices end in run, which tells a cancel from an accepted dialog; the
 * choice of several folders reads the selection itself.
 */
#include "look/FileDialogs.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QTreeView>

namespace {

QString patterns(const QStringList& extensions) {
    QStringList globs;
    // The extensions json and txt become "*.json *.txt", the space-separated form a name filter
    // expects in its brackets.
    for (const QString& extension : extensions) globs << QStringLiteral("*.") + extension;
    return globs.join(QLatin1Char(' '));
}

// The dialog asks for folders only, with the prompt as its title and on its button.
void askForFolders(QFileDialog& dialog, const QString& prompt) {
    // chooseFolders later searches the dialog for its list and tree views, which a native dialog
    // would not offer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    dialog.setWindowTitle(prompt);
}

// Runs the dialog modal to its window, or to the application when it has none.
bool accepted(QFileDialog& dialog) {
    dialog.setWindowModality(dialog.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace

Panels::Answer FileDialogs::run(QFileDialog& dialog) {
    if (!accepted(dialog)) return Answer::cancelled();
    const QStringList chosen = dialog.selectedFiles();
    // Accepted without a path stays apart from a cancel: the flag is true but no value is given.
    if (chosen.isEmpty() || chosen.front().isEmpty()) return {true, std::nullopt};
    return Answer::chose(chosen.front());
}

Panels::Answer FileDialogs::chooseFolder(const QString& prompt) {
    QFileDialog dialog(QApplication::activeWindow());
    askForFolders(dialog, prompt);
    return run(dialog);
}

std::optional<QStringList> FileDialogs::chooseFolders(const QString& prompt) {
    QFileDialog dialog(QApplication::activeWindow());
    askForFolders(dialog, prompt);
    // Qt's folder mode picks one folder; its views take several once they allow it, and
    // the dialog then hands back every selected one.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(dialog.findChild<QListView*>(QStringLiteral("listView"))),
                                    static_cast<QAbstractItemView*>(dialog.findChild<QTreeView*>(QStringLiteral("treeView")))})
        if (view) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (!accepted(dialog)) return std::nullopt;
    QStringList chosen;
    // Keeps the dialog's order and drops empty and repeated paths. No value means cancelled; an
    // empty list means accepted with nothing usable.
    for (const QString& path : dialog.selectedFiles())
        if (!path.isEmpty() && !chosen.contains(path)) chosen << path;
    return chosen;
}

Panels::Answer FileDialogs::openFile(const QStringList& extensions) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QStringLiteral("Tallowick traces (%1)").arg(patterns(extensions)));
    return run(dialog);
}

Panels::Answer FileDialogs::saveFile(const QString& extension, const QString& message, const QString& name) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(extension == QLatin1String("json") ? QStringLiteral("JSON")
                                                                                              : QStringLiteral("Tallowick trace"),
                                                            extension));
    // A name typed without an ending gets this one: run becomes run.json for json.
    dialog.setDefaultSuffix(extension);
    dialog.selectFile(name);
    // Qt's dialog lays itself out on a grid; the message goes in a row of its own below.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(message, &dialog);
        label->setObjectName(QStringLiteral("panelMessage"));
        // Plain text keeps markup in the message from being read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // rowCount() is one past the last row, so the label lands below the existing rows and
        // spans the full width. The dialog owns the label.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return run(dialog);
}

void SystemClipboard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Both calls address the main clipboard, not the X11 selection.
    clipboard->clear();
    clipboard->setText(text, QClipboard::Clipboard);
}
