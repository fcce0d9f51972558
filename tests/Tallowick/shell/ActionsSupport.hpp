#pragma once
// A session with recording stand-ins for the desktop, the file panels and the clipboard.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Datagrams.hpp"
#include "platform/Clipboard.hpp"
#include "platform/Desktop.hpp"
#include "platform/Notifications.hpp"
#include "platform/Panels.hpp"
#include "shell/Session.hpp"

namespace testing_support {

struct FakeDesktop : Desktop {
    bool handler = true;
    bool opens = true;
    std::vector<QUrl> asked;
    std::vector<QUrl> opened;
    std::vector<QString> revealed;
    // What showing a file achieves; told to the caller at once.
    Desktop::Revealed reveals = Desktop::Revealed::selected;

    bool handles(const QUrl& url) override {
        asked.push_back(url);
        return handler;
    }
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }
    void reveal(const QString& file, RevealDone done) override {
        revealed.push_back(file);
        done(reveals);
    }
};

struct FakePanels : Panels {
    struct Shown {
        QString kind;  // "folder", "open" or "save"
        QString prompt;
        QStringList extensions;
        QString message;
        QString name;
    };
    std::vector<Shown> shown;
    // Answers given in turn; cancelled once they run out.
    std::deque<Answer> answers;
    // Runs while a panel is up, as the window's event loop does under a modal panel.
    std::function<void()> whileShown;

    Answer next() {
        if (whileShown) whileShown();
        if (answers.empty()) return Answer::cancelled();
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    Answer chooseFolder(const QString& prompt) override {
        shown.push_back({"folder", prompt, {}, {}, {}});
        return next();
    }
    Answer openFile(const QStringList& extensions) override {
        shown.push_back({"open", {}, extensions, {}, {}});
        return next();
    }
    Answer saveFile(const QString& extension, const QString& message, const QString& name) override {
        shown.push_back({"save", {}, {extension}, message, name});
        return next();
    }
};

struct FakeClipboard : Clipboard {
    std::vector<QString> texts;
    void setText(const QString& text) override { texts.push_back(text); }
};

// A session on a settings file of its own, with the three stand-ins installed.
struct ActionSession {
    QTemporaryDir scratch;
    std::unique_ptr<Session> session;
    FakeDesktop* desktop = nullptr;
    FakePanels* panels = nullptr;
    FakeClipboard* clipboard = nullptr;

    ActionSession() {
        session = std::make_unique<Session>(Defaults(scratch.filePath("settings.ini")),
                                            std::make_unique<Notifications>(), freePort());
        auto fakeDesktop = std::make_unique<FakeDesktop>();
        auto fakePanels = std::make_unique<FakePanels>();
        auto fakeClipboard = std::make_unique<FakeClipboard>();
        desktop = fakeDesktop.get();
        panels = fakePanels.get();
        clipboard = fakeClipboard.get();
        session->setDesktop(std::move(fakeDesktop));
        session->setPanels(std::move(fakePanels));
        session->setClipboard(std::move(fakeClipboard));
    }

    // A path in the scratch folder.
    QString path(const QString& name) const { return scratch.filePath(name); }
};

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace testing_support
