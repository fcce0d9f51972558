#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>
#include <functional>

#include "SessionSupport.hpp"
#include "TraceCore/Insights.hpp"

using namespace testing_support;
using TraceCore::ProjectGroup;
using TraceCore::Uuid;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { forgetArchive(); }
    QTemporaryDir folder;
    std::unique_ptr<Session> session = makeSession(folder);

    Defaults store() const { return Defaults(settingsFile(folder)); }
};

// 5D2E5C4A-1B8E-4F9B-9C51-6F1E0F2A7B10, built from its bytes so that no parse can fail here.
const Uuid shopID =
    Uuid(Uuid::Bytes{0x5D, 0x2E, 0x5C, 0x4A, 0x1B, 0x8E, 0x4F, 0x9B, 0x9C, 0x51, 0x6F, 0x1E, 0x0F, 0x2A, 0x7B, 0x10});

}  // namespace

TEST_F(SessionTest, StartsFromNoStoredSettings) {
    EXPECT_EQ(session->budget(), 500);
    EXPECT_EQ(store().integer("budget"), 500);
    EXPECT_EQ(session->days(), 7);
    EXPECT_FALSE(store().contains("days"));
    EXPECT_TRUE(session->projects().isEmpty());
    EXPECT_TRUE(session->groups().empty());
    EXPECT_FALSE(store().contains("workspaces"));
    EXPECT_FALSE(session->groupID());
    EXPECT_FALSE(store().contains("workspace"));
    EXPECT_FALSE(session->notification());
    EXPECT_EQ(session->page(), Page::traces);
    EXPECT_EQ(session->filter(), Filter::latest);
    EXPECT_EQ(session->state(), "Listening");
    EXPECT_EQ(session->mode(), "Live traces");
    EXPECT_TRUE(session->isLive());
}

TEST_F(SessionTest, ReadsEachStoredSettingByItsRule) {
    session.reset();
    {
        Defaults defaults = store();
        defaults.setInteger("budget", 0);
        defaults.setString("days", "30");
        defaults.setStrings("projects", {"/srv/shop"});
        defaults.setData("workspaces",
                         QByteArray::fromStdString(TraceCore::encodeGroups({ProjectGroup(shopID, "Shop", {"abc"})})));
        defaults.setString("workspace", "5d2e5c4a-1b8e-4f9b-9c51-6f1e0f2a7b10");
        defaults.setBoolean("notify", true);
        defaults.sync();
    }
    session = makeSession(folder);
    EXPECT_EQ(session->budget(), 500);  // below 1 becomes 500, and is stored
    EXPECT_EQ(store().integer("budget"), 500);
    EXPECT_EQ(session->days(), 30);
    EXPECT_EQ(session->projects(), QStringList{"/srv/shop"});
    ASSERT_EQ(session->groups().size(), 1u);
    EXPECT_EQ(session->groupID(), shopID);
    ASSERT_TRUE(session->group());
    EXPECT_EQ(session->group()->name, "Shop");
    EXPECT_EQ(store().string("workspace"), QString::fromStdString(shopID.string()));
    EXPECT_TRUE(session->notification());
}

TEST_F(SessionTest, BadStoredValuesFallBack) {
    session.reset();
    {
        Defaults defaults = store();
        defaults.setString("days", "a week");
        defaults.setInteger("budget", 750);
        defaults.setData("workspaces", R"([{"id":"5D2E5C4A-1B8E-4F9B-9C51-6F1E0F2A7B10","name":"x"}])");
        defaults.setString("workspace", "not an id");
        defaults.sync();
    }
    session = makeSession(folder);
    EXPECT_EQ(session->days(), 7);
    EXPECT_EQ(store().string("days"), "a week");  // 7 is not written back
    EXPECT_EQ(session->budget(), 750);
    EXPECT_TRUE(session->groups().empty());
    EXPECT_EQ(store().data("workspaces"), QByteArray("[]"));
    EXPECT_FALSE(session->groupID());
    EXPECT_FALSE(store().contains("workspace"));
}

TEST_F(SessionTest, AssignmentsAreStoredAndNotifyOnce) {
    QSignalSpy changes(session.get(), &Session::changed);
    session->setBudget(1200);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(store().integer("budget"), 1200);

    session->setProjects({"/a", "/b"});
    EXPECT_EQ(store().strings("projects"), (QStringList{"/a", "/b"}));
    session->setGroups({ProjectGroup(shopID, "Shop", {"k"})});
    EXPECT_EQ(store().data("workspaces"), QByteArray::fromStdString(TraceCore::encodeGroups(session->groups())));
    session->setGroupID(shopID);
    EXPECT_TRUE(store().contains("workspace"));
    session->setGroupID(std::nullopt);
    EXPECT_FALSE(store().contains("workspace"));
    EXPECT_EQ(changes.count(), 5);

    session = makeSession(folder);
    EXPECT_FALSE(session->groupID());
    EXPECT_EQ(session->budget(), 1200);
}

TEST_F(SessionTest, RetentionChangesReloadTheHistoryExceptFromMemoryOnly) {
    const auto kept = projectTrace(1, "shop", 1.7e15);
    session->setDays(0);  // opens the archive and clears it
    session->settle();
    ASSERT_TRUE(session->archiving());
    session->setLive(historyOf({kept}));

    session->setDays(7);  // from 0 with the archive open: memory stays as it is
    EXPECT_EQ(session->live().traces().size(), 1u);
    EXPECT_EQ(store().integer("days"), 7);

    session->setDays(30);  // reloaded from the archive, which holds nothing
    session->settle();
    EXPECT_TRUE(session->live().traces().empty());
    EXPECT_EQ(store().integer("days"), 30);
}

TEST_F(SessionTest, TracesComeFromTheOpenedTraceThenSamplesThenTheWorkspace) {
    const auto a = projectTrace(1, "shop", 1.7e15 + 2);
    const auto b = projectTrace(2, "blog", 1.7e15 + 1);
    session->setLive(historyOf({a, b}));
    EXPECT_EQ(ids(session->traces()), (std::vector{traceId(1), traceId(2)}));

    session->setGroups({ProjectGroup(shopID, "Shop", {"shop"})});
    session->setGroupID(shopID);
    EXPECT_EQ(ids(session->scoped()), std::vector{traceId(1)});

    session->setGroups({ProjectGroup(shopID, "Shop", {"elsewhere"})});
    EXPECT_TRUE(session->scoped().empty());
    EXPECT_TRUE(session->visible().empty());
    EXPECT_FALSE(session->selected());
    EXPECT_EQ(session->live().traces().size(), 2u);

    session->setGroupID(Uuid::random());  // names no workspace: all projects
    EXPECT_FALSE(session->group());
    EXPECT_EQ(session->scoped().size(), 2u);

    session->setExamples(historyOf({projectTrace(3, "x", 1.7e15)}));
    EXPECT_EQ(ids(session->traces()), std::vector{traceId(3)});
    EXPECT_EQ(session->mode(), "Sample traces");
    session->setImported(session->live().traces()[1]);
    EXPECT_EQ(ids(session->traces()), std::vector{traceId(2)});
    EXPECT_EQ(session->mode(), "Shared trace");
    EXPECT_FALSE(session->isLive());
}

TEST_F(SessionTest, TheTracesVersionIsRenewedByWhatMayChangeTheTraces) {
    struct Case {
        const char* what;
        std::function<void()> change;
        bool renews;
    };
    const auto a = projectTrace(1, "shop", 1.7e15 + 2);
    const std::vector<Case> cases = {
        {"a captured batch", [&] { session->capture(a, std::nullopt, Recency::older); }, true},
        {"the same batch again", [&] { session->capture(a, std::nullopt, Recency::older); }, false},
        {"the live history", [&] { session->setLive(historyOf({a})); }, true},
        {"the samples", [&] { session->setExamples(std::nullopt); }, true},
        {"the opened trace", [&] { session->setImported(std::nullopt); }, true},
        {"the workspaces", [&] { session->setGroups({ProjectGroup(shopID, "Shop", {"shop"})}); }, true},
        {"the active workspace", [&] { session->setGroupID(shopID); }, true},
        {"a clear", [&] { session->clear(); }, true},
        {"the selection", [&] { session->setSelection(traceId(1)); }, false},
        {"the search", [&] { session->setSearch("orders"); }, false},
        {"the budget", [&] { session->setBudget(900); }, false},
        {"the page", [&] { session->setPage(Page::overview); }, false},
        {"the copied mark", [&] { session->setCopied(true); }, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = session->tracesVersion();
        c.change();
        EXPECT_EQ(session->tracesVersion() != before, c.renews) << c.what;
    }
}

TEST_F(SessionTest, VisibleNarrowsBySearchAndOrdersByFilter) {
    session->setLive(historyOf({
        projectTrace(1, "shop", 1.7e15 + 4, 3000),
        projectTrace(2, "shop", 1.7e15 + 3, 9000, 500),
        projectTrace(3, "shop", 1.7e15 + 2, 3000),
        projectTrace(4, "shop", 1.7e15 + 1, 1000, 404),
    }));
    session->setFilter(Filter::slow);  // equal durations keep newest first
    EXPECT_EQ(ids(session->visible()), (std::vector{traceId(2), traceId(1), traceId(3), traceId(4)}));
    session->setFilter(Filter::errors);
    EXPECT_EQ(ids(session->visible()), (std::vector{traceId(2), traceId(4)}));

    session->setFilter(Filter::latest);
    session->setSearch("ORDERS/3");
    EXPECT_EQ(ids(session->visible()), std::vector{traceId(3)});
    session->setSearch(" orders/3");  // not trimmed
    EXPECT_TRUE(session->visible().empty());
}

// Case is folded beyond ASCII, and a precomposed letter and its letter-and-mark spelling
// find each other.
TEST_F(SessionTest, SearchFoldsCaseAndSpellingBeyondAscii) {
    auto composed = projectTrace(1, "shop", 1.7e15);
    composed[0].name = "GET /\u00DCber/Stra\u00DFe";
    auto decomposed = projectTrace(2, "shop", 1.7e15 - 1);
    decomposed[0].name = "GET /cafe\u0301";
    session->setLive(historyOf({composed, decomposed, projectTrace(3, "shop", 1.7e15 - 2)}));
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"\u00FCber", {traceId(1)}},
        {"U\u0308BER", {traceId(1)}},
        {"CAF\u00C9", {traceId(2)}},
        {"cafe\u0301", {traceId(2)}},
        {"/cafe", {}},  // the accent is part of the letter
    };
    for (const auto& [typed, expected] : cases) {
        session->setSearch(QString::fromUtf8(typed));
        EXPECT_EQ(ids(session->visible()), expected) << typed;
    }
}

// The search is read on every refresh; a trace rebuilt by a later batch, a trace that
// left and a new search text must each be looked at again.
TEST_F(SessionTest, SearchFollowsRebuiltAndRemovedTraces) {
    TraceCore::History history = historyOf({projectTrace(1, "shop", 1.7e15 + 2), projectTrace(2, "shop", 1.7e15 + 1)});
    session->setLive(history);
    session->setSearch("invoice");
    EXPECT_TRUE(session->visible().empty());

    history.add(std::vector{span(traceId(1), 7, 1, TraceCore::Kind::job, 1.7e15 + 3, 10, "SendInvoice")});
    session->setLive(history);
    EXPECT_EQ(ids(session->visible()), std::vector{traceId(1)});
    EXPECT_EQ(ids(session->visible()), std::vector{traceId(1)});  // read again, same answer

    session->setSearch("orders/2");
    EXPECT_EQ(ids(session->visible()), std::vector{traceId(2)});
    session->setSearch("invoice");
    EXPECT_EQ(maybeId(session->selected()), traceId(1));

    history.remove(traceId(1));
    session->setLive(history);
    EXPECT_TRUE(session->visible().empty());
    EXPECT_FALSE(session->selected());
    session->setSearch(QString());
    EXPECT_EQ(ids(session->visible()), std::vector{traceId(2)});
}

TEST_F(SessionTest, SelectedFallsBackToTheFirstVisibleTrace) {
    session->setLive(historyOf({projectTrace(1, "shop", 1.7e15 + 2), projectTrace(2, "shop", 1.7e15 + 1)}));
    EXPECT_EQ(maybeId(session->selected()), traceId(1));
    session->setSelection(traceId(2));
    EXPECT_EQ(maybeId(session->selected()), traceId(2));
    session->setSearch("orders/1");
    EXPECT_EQ(maybeId(session->selected()), traceId(1));
}

TEST_F(SessionTest, ShowOpensATraceEvenWhenTheSearchHidIt) {
    session->setSearch("nothing matches");
    session->setFilter(Filter::errors);
    session->setSelectedIssuesOnly(true);
    session->setTargetSpan("0000000000000009");
    session->setPage(Page::map);
    const QUuid before = session->focusID();

    session->show(traceId(5));
    EXPECT_TRUE(session->search().isEmpty());
    EXPECT_EQ(session->filter(), Filter::latest);
    EXPECT_FALSE(session->selectedIssuesOnly());
    EXPECT_EQ(session->selection(), traceId(5));
    EXPECT_FALSE(session->targetSpan());
    EXPECT_NE(session->focusID(), before);
    EXPECT_EQ(session->page(), Page::traces);

    session->show(traceId(6), spanId(2));
    EXPECT_EQ(session->targetSpan(), spanId(2));
}

TEST_F(SessionTest, ShowTakesTheIdOfTheCurrentSelection) {
    // The list is reset before the trace is chosen; an id that lives in the selection
    // itself must survive that.
    session->setSelection(traceId(7));
    ASSERT_TRUE(session->selection().has_value());
    session->show(*session->selection());
    EXPECT_EQ(session->selection(), traceId(7));
}

TEST_F(SessionTest, SwitchGroupReturnsToLiveTraces) {
    const auto trace = projectTrace(1, "shop", 1.7e15);
    session->setLive(historyOf({trace}));
    session->setExamples(historyOf({trace}));
    session->setImported(session->live().traces()[0]);
    session->setBaseline(session->live().traces()[0]);
    session->setInvestigating(session->live().traces()[0]);
    session->setSelection(traceId(1));
    session->setPage(Page::queries);

    session->switchGroup(shopID);
    EXPECT_EQ(session->groupID(), shopID);
    EXPECT_EQ(store().string("workspace"), QString::fromStdString(shopID.string()));
    EXPECT_FALSE(session->examples());
    EXPECT_FALSE(session->imported());
    EXPECT_FALSE(session->baseline());
    EXPECT_FALSE(session->investigating());
    EXPECT_FALSE(session->selection());
    EXPECT_EQ(session->page(), Page::traces);
}

TEST_F(SessionTest, FindingsUseTheBudget) {
    session->setLive(historyOf({projectTrace(1, "shop", 1.7e15, 700'000)}));
    const auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& f : session->findings()) out.push_back(f.title);
        return out;
    };
    EXPECT_EQ(titles(), std::vector<std::string>{"Duration over budget"});
    session->setBudget(800);
    EXPECT_TRUE(titles().empty());
}

TEST_F(SessionTest, StateNamesTheReceiverAndPause) {
    session->setPaused(true);
    EXPECT_EQ(session->state(), "Paused");
    session->setProblem("Address already in use");
    EXPECT_EQ(session->state(), "Offline");
}

TEST(PageAndFilter, RawValuesMatchExactly) {
    for (Page page : allPages) EXPECT_EQ(pageFromRaw(rawValue(page)), page);
    EXPECT_EQ(pageFromRaw(u"HTTP"), Page::http);
    EXPECT_EQ(pageFromRaw(u"http"), std::nullopt);
    EXPECT_EQ(pageFromRaw(u"traces"), std::nullopt);
    EXPECT_EQ(rawValue(Page::overview), "Overview");
    for (Filter filter : allFilters) EXPECT_EQ(filterFromRaw(rawValue(filter)), filter);
    EXPECT_EQ(filterFromRaw(u"Slowest"), Filter::slow);
    EXPECT_EQ(filterFromRaw(u"slowest"), std::nullopt);
    EXPECT_EQ(filterFromRaw(u"Slow"), std::nullopt);
}

TEST_F(SessionTest, ListenReportsATakenPortAndRetries) {
    auto holder = std::make_unique<PortHolder>(session->port());
    ASSERT_TRUE(holder->bound());
    session->listen();
    EXPECT_EQ(session->problem(), QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    EXPECT_EQ(session->state(), "Offline");
    holder.reset();
    session->listen();
    EXPECT_FALSE(session->problem());
    EXPECT_EQ(session->state(), "Listening");
}
