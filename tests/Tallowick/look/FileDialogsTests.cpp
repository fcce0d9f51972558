// The real file panels and clipboard, driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "look/FileDialogs.hpp"

namespace {

// Runs `inspect` on the file dialog once it is up, then confirms or cancels it.
void whenShown(std::function<void(QFileDialog&)> inspect, bool confirm) {
    QTimer::singleShot(0, [inspect, confirm] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        inspect(*dialog);
        if (confirm)
            static_cast<QDialog*>(dialog)->accept();  // the file dialog hides its own
        else
            dialog->reject();
    });
}

}  // namespace

TEST(FileDialogs, TheSavePanelShowsItsMessageAndProposesTheName) {
    QTemporaryDir folder;
    FileDialogs panels;
    QString shownMessage, shownName;
    whenShown(
        [&](QFileDialog& dialog) {
            dialog.setDirectory(folder.path());
            if (auto* label = dialog.findChild<QLabel*>("panelMessage")) shownMessage = label->text();
            if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) shownName = name->text();
        },
        true);
    const Panels::Answer answer = panels.saveFile("json", "Includes route names.", "Trace-3F2A9C1B.json");
    EXPECT_EQ(shownMessage, "Includes route names.");
    EXPECT_EQ(shownName, "Trace-3F2A9C1B.json");
    EXPECT_TRUE(answer.confirmed);
    ASSERT_TRUE(answer.path);
    EXPECT_TRUE(answer.path->endsWith("/Trace-3F2A9C1B.json"));
}

TEST(FileDialogs, ACancelledPanelAnswersNothing) {
    FileDialogs panels;
    QString accept;
    whenShown([&](QFileDialog& dialog) { accept = dialog.labelText(QFileDialog::Accept); }, false);
    const Panels::Answer answer = panels.chooseFolder("Map storefront");
    EXPECT_EQ(accept, "Map storefront");
    EXPECT_FALSE(answer.confirmed);
    EXPECT_FALSE(answer.path);
}

TEST(FileDialogs, TheFoldersPanelHandsBackEverySelectedFolder) {
    QTemporaryDir folder;
    QDir(folder.path()).mkpath("shop");
    QDir(folder.path()).mkpath("api");
    FileDialogs panels;
    QString accept;
    QAbstractItemView::SelectionMode mode = QAbstractItemView::NoSelection;
    whenShown(
        [&](QFileDialog& dialog) {
            accept = dialog.labelText(QFileDialog::Accept);
            if (auto* list = dialog.findChild<QListView*>("listView")) mode = list->selectionMode();
            dialog.setDirectory(folder.path());
            if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit")) name->setText("\"shop\" \"api\"");
        },
        true);
    const std::optional<QStringList> chosen = panels.chooseFolders("Add");
    EXPECT_EQ(accept, "Add");
    EXPECT_EQ(mode, QAbstractItemView::ExtendedSelection);
    ASSERT_TRUE(chosen);
    QStringList names;
    for (const QString& path : *chosen) names << QFileInfo(path).fileName();
    EXPECT_EQ(names, (QStringList{"shop", "api"}));

    whenShown([](QFileDialog&) {}, false);
    EXPECT_FALSE(panels.chooseFolders("Add"));
}

TEST(SystemClipboard, ReplacesTheClipboardText) {
    QGuiApplication::clipboard()->setText("before");
    SystemClipboard().setText("**Tallowick · 200 · 120 ms**\n");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "**Tallowick · 200 · 120 ms**\n");
}
