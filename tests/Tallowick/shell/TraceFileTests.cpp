// Importing trace files and exporting the selected trace.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/TraceCore/SpanBuilders.hpp"
#include "ActionsSupport.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Transfer.hpp"

using namespace testing_support;
using namespace TraceCore::Testing;
using TraceCore::Span;

namespace {

// Expected whenever a file is too large, of the wrong kind or not parsable. expectRefused compares
// the whole string, so a changed wording in the session fails these tests.
const QString invalid = "Select one valid Tallowick trace under 8 MB.";
// 8 * 1024 * 1024 = 8388608 bytes, and inclusive: a file of exactly this size opens, one of
// 8388609 bytes does not.
constexpr qsizetype limit = 8 * 1024 * 1024;

// One trace, number 3, with two children inside the root: the root lasts 50000 microseconds, the
// SQL span runs from 1000 to 3500 and the HTTP span from 5000 to 14000. Later tests rely on the
// number, the route name and the project.
std::vector<Span> sample() {
    return {request(1).trace(3).project("shop").status(201).at(0, 50000).name("POST /orders"),
            sql(2).trace(3).under(1).at(1000, 2500), http(4).trace(3).under(1).status(200).at(5000, 9000)};
}

TraceCore::History liveHistory() {
    TraceCore::History history;
    history.add(sample());
    return history;
}

// A valid trace file padded with blanks to exactly `size` bytes.
QByteArray paddedTrace(qsizetype size) {
    QByteArray bytes = QByteArray::fromStdString(TraceCore::Json::encodeSpans(sample()));
    // Blanks after the closing bracket are legal JSON whitespace, so only the size changes and the
    // trace stays the same. `size` must be at least the encoded length; otherwise the count is
    // negative and the result misses the requested size.
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

class TraceFile : public ::testing::Test {
protected:
    void expectRefused(const std::optional<QUrl>& url, const QString& message = invalid) {
        // Clears what an earlier refusal left. Callers refuse several files with the same message,
        // and a stale one would pass the check below.
        s.session->setError(std::nullopt);
        s.session->openTrace(url);
        EXPECT_EQ(s.session->error(), message);
        // Holds only if nothing was imported before the call, so a test that has already opened a
        // trace must leave it first.
        EXPECT_FALSE(s.session->imported());
    }
    void expectOpened(const std::vector<Span>& spans) {
        // Guards the dereference below. A failed ASSERT only leaves this helper, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(s.session->imported());
        EXPECT_FALSE(s.session->error());
        // Comparing the encoded text covers every encoded field and the order of the spans in one
        // step.
        EXPECT_EQ(TraceCore::Json::encodeSpans(s.session->imported()->spans()), TraceCore::Json::encodeSpans(spans));
    }
    ActionSession s;
};

}  // namespace

TEST_F(TraceFile, ExactlyEightMebibytesIsReadAndOneByteMoreIsRefused) {
    const QString largest = s.path("largest.json");
    ASSERT_TRUE(writeFile(largest, paddedTrace(limit)));
    s.session->openTrace(QUrl::fromLocalFile(largest));
    ASSERT_NO_FATAL_FAILURE(expectOpened(sample()));

    // Leaves the trace imported above, so that expectRefused judges the second file alone.
    s.session->toggleExamples();  // back to live
    const QString over = s.path("over.json");
    ASSERT_TRUE(writeFile(over, paddedTrace(limit + 1)));
    expectRefused(QUrl::fromLocalFile(over));
}

TEST_F(TraceFile, OpeningShowsTheTraceAloneOnTheTracePage) {
    s.session->setLive(liveHistory());
    // From here to the search text, each setting is given a value that opening a file must undo,
    // so the expectations below prove a change and not a default.
    s.session->toggleExamples();
    s.session->setBaseline(s.session->traces().front());
    s.session->setPage(Page::map);
    s.session->setSearch("nothing matches this");
    const QUuid focus = s.session->focusID();

    const QString file = s.path("trace.json");
    ASSERT_TRUE(writeFile(file, QByteArray::fromStdString(TraceCore::Json::encodeSpans(sample()))));
    s.session->openTrace(QUrl::fromLocalFile(file));
    ASSERT_NO_FATAL_FAILURE(expectOpened(sample()));
    EXPECT_FALSE(s.session->examples());
    EXPECT_FALSE(s.session->baseline());
    EXPECT_EQ(s.session->mode(), "Shared trace");
    EXPECT_EQ(s.session->page(), Page::traces);
    EXPECT_EQ(s.session->selection(), TraceCore::Testing::traceId(3).str());
    EXPECT_TRUE(s.session->search().isEmpty());
    // The id was read before the open, so this shows that opening gave out a new one.
    EXPECT_NE(s.session->focusID(), focus);
}

TEST_F(TraceFile, WhatIsNotOneRegularTraceFileIsRefusedWithTheTransferMessage) {
    const QString valid = s.path("valid.json");
    ASSERT_TRUE(writeFile(valid, QByteArray::fromStdString(TraceCore::Json::encodeSpans(sample()))));
    const QString link = s.path("link.json");
    // The link points to a valid trace, so its content cannot be the reason for the refusal.
    ASSERT_EQ(::symlink(valid.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    const QString pipe = s.path("pipe.json");
    // Opening a pipe that has no writer blocks a plain read, so the file type has to be checked
    // first or this test would hang.
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString broken = s.path("broken.json");
    // Cut off inside the first object: a regular, readable file that does not parse.
    ASSERT_TRUE(writeFile(broken, "[{\"trace\":"));
    const QString empty = s.path("empty.json");
    ASSERT_TRUE(writeFile(empty, ""));

    for (const QUrl& url : {QUrl::fromLocalFile(s.path("missing.json")), QUrl::fromLocalFile(s.path("")),
                            QUrl::fromLocalFile(link), QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(broken),
                            QUrl::fromLocalFile(empty), QUrl("https://example.test/trace.json")}) {
        SCOPED_TRACE(url.toString().toStdString());
        expectRefused(url);
    }
}

TEST_F(TraceFile, AFileWhoseBytesCannotBeReadReportsTheReadError) {
    QString file = s.path("locked.json");
    // The system's text for the failure, searched for within the message because other words may
    // surround it.
    const char* reason = "Permission denied";
    if (::geteuid() == 0) {
        // No permission keeps root out; this process's memory opens as a regular file
        // but its first page can never be read.
        file = "/proc/self/mem";
        reason = "Input/output error";
    } else {
        // The content is valid and the permissions are removed only after writing, which leaves
        // access as the sole obstacle.
        ASSERT_TRUE(writeFile(file, QByteArray::fromStdString(TraceCore::Json::encodeSpans(sample()))));
        ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), 0), 0);
    }
    s.session->openTrace(QUrl::fromLocalFile(file));
    ASSERT_TRUE(s.session->error());
    EXPECT_TRUE(s.session->error()->contains(reason)) << s.session->error()->toStdString();
    EXPECT_FALSE(s.session->imported());
}

TEST_F(TraceFile, ThePanelOffersTraceFilesAndACancelChangesNothing) {
    // No answer is queued, so the fake panel acts as cancelled: it is recorded in `shown`, and no
    // error is set.
    s.session->openTrace();
    ASSERT_EQ(s.panels->shown.size(), 1u);
    EXPECT_EQ(s.panels->shown[0].kind, "open");
    EXPECT_EQ(s.panels->shown[0].extensions, QStringList({"json", "tallowick"}));
    EXPECT_FALSE(s.session->error());

    // A panel that was confirmed but gives no file. Unlike a cancel, this counts as an invalid
    // choice when opening.
    s.panels->answers.push_back({true, std::nullopt});
    expectRefused(std::nullopt);

    const QString file = s.path("chosen.json");
    ASSERT_TRUE(writeFile(file, QByteArray::fromStdString(TraceCore::Json::encodeSpans(sample()))));
    // Removes the refusal just provoked, since expectOpened wants no error.
    s.session->setError(std::nullopt);
    s.panels->answers.push_back(Panels::Answer::chose(file));
    s.session->openTrace();
    ASSERT_NO_FATAL_FAILURE(expectOpened(sample()));
}

// ---- export ---------------------------------------------------------------------------

TEST_F(TraceFile, RawExportRoundTrips) {
    s.session->setLive(liveHistory());
    const QString file = s.path("out/raw.json");
    // The test makes the folder itself, because an export into a missing folder fails.
    QDir().mkpath(s.path("out"));
    s.panels->answers.push_back(Panels::Answer::chose(file));
    s.session->save(Export::raw);

    ASSERT_EQ(s.panels->shown.size(), 1u);
    const FakePanels::Shown& shown = s.panels->shown[0];
    EXPECT_EQ(shown.kind, "save");
    EXPECT_EQ(shown.extensions, QStringList{"json"});
    EXPECT_EQ(shown.message, "Includes route names, hosts, table names, Git revisions and relative source locations.");
    // Eight uppercase hexadecimal digits, as in Trace-0A1B2C3D.json. The digits vary between
    // exports, so only the pattern can be checked.
    EXPECT_TRUE(QRegularExpression("^Trace-[0-9A-F]{8}\\.json$").match(shown.name).hasMatch()) << shown.name.toStdString();
    EXPECT_FALSE(s.session->error());
    EXPECT_EQ(readFile(file).toStdString(), TraceCore::Json::encodeSpans(s.session->live().traces().front().spans()));

    s.session->openTrace(QUrl::fromLocalFile(file));
    ASSERT_NO_FATAL_FAILURE(expectOpened(s.session->live().traces().front().spans()));
}

TEST_F(TraceFile, AnonymisedExportRoundTripsWithoutNames) {
    s.session->setLive(liveHistory());
    const QString file = s.path("shared.tallowick");
    s.panels->answers.push_back(Panels::Answer::chose(file));
    s.session->save(Export::anonymised);

    ASSERT_EQ(s.panels->shown.size(), 1u);
    EXPECT_EQ(s.panels->shown[0].extensions, QStringList{"tallowick"});
    EXPECT_EQ(s.panels->shown[0].message, "Anonymised timeline without names, hosts, paths or absolute timestamps.");
    EXPECT_TRUE(s.panels->shown[0].name.endsWith(".tallowick"));
    EXPECT_FALSE(s.session->error());
    // Searches the raw bytes, so the route name may not survive in any field of the file.
    EXPECT_FALSE(readFile(file).contains("POST /orders"));

    s.session->openTrace(QUrl::fromLocalFile(file));
    ASSERT_TRUE(s.session->imported());
    const TraceCore::Trace& opened = *s.session->imported();
    const TraceCore::Trace& original = s.session->live().traces().front();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(opened.steps().size(), original.steps().size());
    for (std::size_t i = 0; i < opened.steps().size(); ++i) {
        // Kind and duration are compared step by step, which also requires the export to keep the
        // order of the steps.
        EXPECT_EQ(opened.steps()[i].span().kind, original.steps()[i].span().kind);
        EXPECT_EQ(opened.steps()[i].span().duration, original.steps()[i].span().duration);
    }
    // The sample's root carries the project "shop", so an absent value here means the export
    // dropped it.
    EXPECT_FALSE(opened.root().extra().project);
    EXPECT_NE(opened.id(), original.id());
}

TEST_F(TraceFile, EveryExportProposesANewNameAndReplacesTheChosenFileWhole) {
    s.session->setLive(liveHistory());
    const QString file = s.path("replaced.json");
    // Far longer than the encoded trace, so writing over the start of the file without shortening
    // it would leave a tail of x bytes.
    ASSERT_TRUE(writeFile(file, QByteArray(100000, 'x')));
    s.session->save(Export::raw);  // cancelled
    EXPECT_EQ(readFile(file).size(), 100000);
    s.panels->answers.push_back(Panels::Answer::chose(file));
    s.session->save(Export::raw);
    // The cancelled panel counts too, which gives two proposed names for the same trace to
    // compare.
    ASSERT_EQ(s.panels->shown.size(), 2u);
    EXPECT_NE(s.panels->shown[0].name, s.panels->shown[1].name);
    EXPECT_EQ(readFile(file).toStdString(), TraceCore::Json::encodeSpans(s.session->live().traces().front().spans()));
    // The trailing * also matches names that extend the target's, such as a temporary file written
    // beside it; a count of 1 is the export itself.
    EXPECT_EQ(QDir(s.path("")).entryList({"replaced.json*"}, QDir::Files).size(), 1) << "no temporary file left";
}

TEST_F(TraceFile, AFailedWriteIsReportedAndLeavesNoFile) {
    s.session->setLive(liveHistory());
    // The parent folder does not exist and is not created by the export, so the write has to fail.
    const QString file = s.path("no such folder/trace.json");
    s.panels->answers.push_back(Panels::Answer::chose(file));
    s.session->save(Export::raw);
    ASSERT_TRUE(s.session->error());
    EXPECT_FALSE(QFileInfo::exists(file));

    s.session->setError(std::nullopt);
    // Confirmed without a file again, but saving ignores it silently, where opening reports an
    // error.
    s.panels->answers.push_back({true, std::nullopt});
    s.session->save(Export::anonymised);
    EXPECT_FALSE(s.session->error());
}

TEST_F(TraceFile, NoSelectedTraceMeansNoPanel) {
    // A new session has no live traces, so there is no selection and both exports end before a
    // panel is shown.
    s.session->save(Export::raw);
    s.session->save(Export::anonymised);
    EXPECT_TRUE(s.panels->shown.empty());
}
