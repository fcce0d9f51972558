// Opening a span's source location in the editor, and the file manager when that fails.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QUrlQuery>

#include "tests/TraceCore/SpanBuilders.hpp"
#include "ActionsSupport.hpp"
#include "TraceCore/Projects.hpp"

using namespace testing_support;
using namespace TraceCore::Testing;

namespace {

const char* const unavailableEditor = "The selected editor is unavailable. The file manager has selected the file.";
const char* const unavailableSource = "Source file unavailable in this project. Check the project mapping in Settings.";

class Source : public ::testing::Test {
protected:
    // A registered project in a folder whose name needs escaping in a URL.
    void SetUp() override {
        project = QFileInfo(s.path("my shop #1")).absoluteFilePath();
        ASSERT_TRUE(writeFile(project + "/app/Models/Order.php", "<?php\n"));
        project = QFileInfo(project).canonicalFilePath();
        s.session->registerFolder(project);
        span = request(1).app("storefront").project("acme").localProject(TraceCore::ProjectGroup::key(project.toStdString()));
    }

    void editor(const char* name) { s.session->defaults().setString("editor", name); }
    // Nothing asked of the desktop, no panel, no message.
    void expectNothing() {
        EXPECT_TRUE(s.desktop->asked.empty());
        EXPECT_TRUE(s.desktop->opened.empty());
        EXPECT_TRUE(s.desktop->revealed.empty());
        EXPECT_TRUE(s.panels->shown.empty());
        EXPECT_FALSE(s.session->error());
    }
    void expectRevealed(const QString& file) {
        ASSERT_EQ(s.desktop->revealed.size(), 1u);
        EXPECT_EQ(s.desktop->revealed[0], file);
        EXPECT_EQ(s.session->error(), QString(unavailableEditor));
    }

    ActionSession s;
    QString project;
    TraceCore::Span span;
};

}  // namespace

TEST_F(Source, EachEditorGetsItsUrlWithSpacesAndHashEscaped) {
    struct Case {
        const char* editor;
        QString url;
    };
    const QString escaped = QString(project).replace(" ", "%20").replace("#", "%23");
    const Case cases[] = {
        {"cursor", "cursor://file" + escaped + "/app/Models/Order.php:42"},
        {"vscode", "vscode://file" + escaped + "/app/Models/Order.php:42"},
        {"phpstorm", "phpstorm://open?file=" + escaped + "/app/Models/Order.php&line=42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editor);
        s.desktop->asked.clear();
        s.desktop->opened.clear();
        editor(c.editor);
        s.session->source(span, "app/Models/Order.php:42");
        ASSERT_EQ(s.desktop->opened.size(), 1u);
        EXPECT_EQ(s.desktop->opened[0].toString(QUrl::FullyEncoded), c.url);
        EXPECT_EQ(s.desktop->asked, s.desktop->opened) << "the handler is asked for first";
        EXPECT_TRUE(s.desktop->revealed.empty());
        EXPECT_FALSE(s.session->error());
    }
    EXPECT_EQ(s.session->defaults().string("source.acmestorefront"), project);
}

TEST_F(Source, CursorIsTheEditorWhenNoneIsChosen) {
    s.session->source(span, "app/Models/Order.php:7");
    ASSERT_EQ(s.desktop->opened.size(), 1u);
    EXPECT_EQ(s.desktop->opened[0].scheme(), "cursor");
}

TEST_F(Source, QueryDelimitersInAPathReachPhpStormAsThemselves) {
    const QString odd = s.path("a&b=c+d%41");
    ASSERT_TRUE(writeFile(odd + "/routes/web.php", "<?php\n"));
    s.session->registerFolder(odd);
    const QString folder = QFileInfo(odd).canonicalFilePath();
    span.editExtra().localProject = TraceCore::ProjectGroup::key(folder.toStdString());
    editor("phpstorm");
    s.session->source(span, "routes/web.php:3");
    ASSERT_EQ(s.desktop->opened.size(), 1u);
    const QUrlQuery query(s.desktop->opened[0]);
    ASSERT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue("file", QUrl::FullyDecoded), folder + "/routes/web.php");
    EXPECT_EQ(query.queryItemValue("line"), "3");
}

TEST_F(Source, APathWithAColonIsSplitAtTheLastOne) {
    ASSERT_TRUE(writeFile(project + "/app/a:b.php", "<?php\n"));
    editor("vscode");
    s.session->source(span, "app/a:b.php:12");
    ASSERT_EQ(s.desktop->opened.size(), 1u);
    EXPECT_EQ(s.desktop->opened[0].path(), project + "/app/a:b.php:12");
}

TEST_F(Source, FramesWithoutAPositiveLineDoNothing) {
    for (const char* frame : {"app/Models/Order.php", "app/Models/Order.php:", "app/Models/Order.php:0",
                              "app/Models/Order.php:-3", "app/Models/Order.php:x", "app/Models/Order.php:4x",
                              "app/Models/Order.php: 4", "app/Models/Order.php:99999999999999999999"}) {
        SCOPED_TRACE(frame);
        s.session->source(span, frame);
        expectNothing();
    }
}

TEST_F(Source, NothingHappensForASpanWithoutProjectOrWhileSamplesAreShown) {
    TraceCore::Span anonymous = span;
    anonymous.editExtra().project.reset();
    s.session->source(anonymous, "app/Models/Order.php:42");
    expectNothing();

    s.session->toggleExamples();
    ASSERT_FALSE(s.session->isLive());
    s.session->source(span, "app/Models/Order.php:42");
    expectNothing();
}

TEST_F(Source, WithoutAHandlerTheFileIsRevealed) {
    s.desktop->handler = false;
    s.session->source(span, "app/Models/Order.php:42");
    EXPECT_EQ(s.desktop->asked.size(), 1u);
    EXPECT_TRUE(s.desktop->opened.empty());
    ASSERT_NO_FATAL_FAILURE(expectRevealed(project + "/app/Models/Order.php"));
}

TEST_F(Source, ARefusedOpenRevealsTheFile) {
    s.desktop->opens = false;
    s.session->source(span, "app/Models/Order.php:42");
    EXPECT_EQ(s.desktop->opened.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRevealed(project + "/app/Models/Order.php"));
}

TEST_F(Source, AnUnknownEditorRevealsTheFileWithoutAskingForAHandler) {
    editor("sublime");
    s.session->source(span, "app/Models/Order.php:42");
    EXPECT_TRUE(s.desktop->asked.empty());
    ASSERT_NO_FATAL_FAILURE(expectRevealed(project + "/app/Models/Order.php"));
}

// The message says the file was selected only when a file manager selected it.
TEST_F(Source, TheEditorMessageTellsHowFarRevealingGot) {
    struct Case {
        Desktop::Revealed revealed;
        const char* message;
    };
    const Case cases[] = {
        {Desktop::Revealed::selected, unavailableEditor},
        {Desktop::Revealed::folderOpened,
         "The selected editor is unavailable. The file manager has opened the file’s folder."},
        {Desktop::Revealed::failed, "The selected editor is unavailable. No file manager could show the file."},
    };
    s.desktop->handler = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        s.session->setError(std::nullopt);
        s.desktop->reveals = c.revealed;
        s.session->source(span, "app/Models/Order.php:42");
        EXPECT_EQ(s.session->error(), QString::fromUtf8(c.message));
    }
}

TEST_F(Source, AMissingFileShowsTheMappingMessage) {
    s.session->source(span, "app/Models/Missing.php:1");
    EXPECT_TRUE(s.desktop->asked.empty());
    EXPECT_TRUE(s.desktop->revealed.empty());
    EXPECT_EQ(s.session->error(), QString(unavailableSource));
    EXPECT_FALSE(s.session->defaults().contains("source.acmestorefront"));
}

TEST_F(Source, AnUnmappedProjectAsksForItsFolder) {
    TraceCore::Span other = request(1).app("billing").project("ledger");

    // Cancelled: nothing more.
    s.session->source(other, "app/Models/Order.php:42");
    ASSERT_EQ(s.panels->shown.size(), 1u);
    EXPECT_EQ(s.panels->shown[0].kind, "folder");
    EXPECT_EQ(s.panels->shown[0].prompt, "Map billing");
    EXPECT_EQ(s.session->projects().size(), 1);
    EXPECT_FALSE(s.session->error());

    // A folder without the file is registered anyway.
    const QString empty = s.path("empty");
    QDir().mkpath(empty);
    s.panels->answers.push_back(Panels::Answer::chose(empty));
    s.session->source(other, "app/Models/Order.php:42");
    EXPECT_TRUE(s.session->projects().contains(QFileInfo(empty).canonicalFilePath()));
    EXPECT_EQ(s.session->error(), QString(unavailableSource));
    EXPECT_TRUE(s.desktop->opened.empty());

    // The right folder opens the file and is remembered for the project.
    s.session->setError(std::nullopt);
    s.panels->answers.push_back(Panels::Answer::chose(project));
    TraceCore::Span mapped = other;
    mapped.editExtra().project = "elsewhere";
    s.session->source(mapped, "app/Models/Order.php:42");
    ASSERT_EQ(s.desktop->opened.size(), 1u);
    EXPECT_EQ(s.session->defaults().string("source.elsewherebilling"), project);
    EXPECT_FALSE(s.session->error());
}

TEST_F(Source, TheFolderPanelMayOutliveTheCallersSpanAndFrame) {
    // Under the modal panel the window keeps running and may replace the step it passed in;
    // what the action needs of the span and the frame is taken before the panel is shown.
    TraceCore::Span other = request(1).app("billing").project("ledger");
    std::string frame = "app/Models/Order.php:42";
    s.panels->answers.push_back(Panels::Answer::chose(project));
    s.panels->whileShown = [&] {
        other.editExtra().project = "replaced";
        other.app = "elsewhere";
        std::fill(frame.begin(), frame.end(), 'x');
    };
    s.session->source(other, frame);
    ASSERT_EQ(s.desktop->opened.size(), 1u);
    EXPECT_EQ(s.session->defaults().string("source.ledgerbilling"), project);
    EXPECT_FALSE(s.session->defaults().contains("source.replacedelsewhere"));
    EXPECT_FALSE(s.session->error());
}
