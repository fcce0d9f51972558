#pragma once
// What the settings tests share: folder panels that answer from a script, a session and an
// update status on one settings file, and pictures of the window for people to look at.
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <memory>

#include "tests/Tallowick/shell/SessionSupport.hpp"
#include "platform/Panels.hpp"
#include "shell/Updates.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace settings_testing {

// Answers each folder question with the next scripted answer (a cancel once they run out)
// and keeps the prompts it was shown.
class ScriptedPanels : public Panels {
public:
    std::deque<Answer> answers;
    QStringList prompts;

    // GCC 12 takes the optional path of a copied answer for uninitialised once this is
    // inlined into a long test; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    Answer chooseFolder(const QString& prompt) override {
        prompts << prompt;
        if (answers.empty()) return Answer::cancelled();
        Answer next = answers.front();
        answers.pop_front();
        return next;
    }
#pragma GCC diagnostic pop
    Answer openFile(const QStringList&) override { return Answer::cancelled(); }
    Answer saveFile(const QString&, const QString&, const QString&) override { return Answer::cancelled(); }
};

// An update status on the test's settings file; it trusts no bundle and never replaces
// anything, which an empty release folder never asks of it anyway.
inline std::unique_ptr<Updates> makeUpdates(const QTemporaryDir& folder) {
    return std::make_unique<Updates>(Defaults(testing_support::settingsFile(folder)),
                                     QUrl::fromLocalFile(folder.filePath("Tallowick.app")), TeamUpdate::Trust{});
}

using Shots::shoot;

}  // namespace settings_testing
