#pragma once
// The modal file panels the actions ask the user through. They need the GUI, which this
// library does not link, so the window supplies them; tests answer with fakes.
#include <QString>
#include <QStringList>

#include <optional>

class Panels {
public:
    // A panel can be confirmed and still yield no file; callers tell that from a cancel.
    struct Answer {
        bool confirmed = false;
        std::optional<QString> path;

        static Answer cancelled() { return {}; }
        static Answer chose(QString path) { return {true, std::move(path)}; }
    };

    virtual ~Panels() = default;

    // One existing folder; `prompt` is the text of the confirming button.
    virtual Answer chooseFolder(const QString& prompt) = 0;
    // Any number of existing folders at once, in the order the panel gives them; none when
    // cancelled. Panels that cannot offer several fall back to asking for one.
    virtual std::optional<QStringList> chooseFolders(const QString& prompt) {
        const Answer answer = chooseFolder(prompt);
        if (!answer.confirmed) return std::nullopt;
        if (!answer.path) return QStringList{};
        return QStringList{*answer.path};
    }
    // One existing file whose name ends in one of `extensions` (without the dot).
    virtual Answer openFile(const QStringList& extensions) = 0;
    // Where to write a new file of `extension`, proposing `name` and showing `message`.
    virtual Answer saveFile(const QString& extension, const QString& message, const QString& name) = 0;
};
