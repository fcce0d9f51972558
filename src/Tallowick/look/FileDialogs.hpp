#pragma once
// The file panels and the clipboard of the desktop, for the session's actions.
#include "platform/Clipboard.hpp"
#include "platform/Panels.hpp"

class QFileDialog;

// Window-modal Qt file dialogs over the active window. Qt's own dialog is used rather than
// the desktop's, because only it can show the export's message inside the panel.
class FileDialogs : public Panels {
public:
    Answer chooseFolder(const QString& prompt) override;
    std::optional<QStringList> chooseFolders(const QString& prompt) override;
    Answer openFile(const QStringList& extensions) override;
    Answer saveFile(const QString& extension, const QString& message, const QString& name) override;

private:
    static Answer run(QFileDialog& dialog);
};

class SystemClipboard : public Clipboard {
public:
    void setText(const QString& text) override;
};
