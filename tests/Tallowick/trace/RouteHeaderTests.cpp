/*
 * Checks the header above a trace: status badge, route, row of facts, clock, duration and scope
 * note. The wording rules are static functions and are tested directly with small values or built
 * traces. The assembled header is then searched for its named labels to see that it shows, hides,
 * colours or shortens them accordingly. Durations and starts are in microseconds throughout.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <string>

#include "ScreenSupport.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainText.hpp"
#include "trace/Revisions.hpp"
#include "trace/RouteHeader.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;

namespace {

// Gives null when no label has that name, and the callers use the result at once, so a renamed
// label in the header has to be renamed here too.
InkLabel* part(const RouteHeader& header, const char* name) { return header.findChild<InkLabel*>(name); }

}  // namespace

TEST(RouteHeader, StatusBadge) {
    struct Case {
        // The loop reads the value without asking, so each case has to hold one. The request
        // without a status is checked after the loop.
        std::optional<std::int64_t> status;
        const char* symbol;
        const char* text;
        Ink ink;
    };
    // Only 200 gets a word after its number. The 2xx and 3xx cases count as good, while 404, 500
    // and a recorded 0 count as failures.
    const Case cases[] = {
        {200, "checkmark.circle.fill", "200 OK", Color::good},
        {201, "checkmark.circle.fill", "201", Color::good},
        {302, "checkmark.circle.fill", "302", Color::good},
        {404, "exclamationmark.circle.fill", "404", Color::failure},
        {500, "exclamationmark.circle.fill", "500", Color::failure},
        {0, "exclamationmark.circle.fill", "0", Color::failure},
    };
    for (const Case& c : cases) {
        auto root = request(1).at(0, 10);
        root.status(*c.status);
        const auto badge = RouteHeader::badge(root);
        ASSERT_TRUE(badge) << *c.status;
        EXPECT_EQ(badge->symbol, c.symbol) << *c.status;
        EXPECT_EQ(badge->text, c.text) << *c.status;
        EXPECT_EQ(badge->ink, c.ink) << *c.status;
    }
    // No status is not the same as status 0: without one there is no badge at all, and the header
    // below hides the widget meant for it.
    EXPECT_FALSE(RouteHeader::badge(request(1).at(0, 10)));

    RouteHeader header(built({request(1).at(0, 10)}));
    EXPECT_TRUE(header.findChild<QWidget*>("status")->isHidden());
}

TEST(RouteHeader, FactsRow) {
    auto root = request(1).app("storefront").at(0, 1000);
    // 12 × 1024 × 1024 bytes, so the fact reads exactly "12.0 MB"; with a million bytes to the
    // megabyte it would read 12.6.
    root.span().editExtra().memory = 12582912;
    // Storefront has two spans in a row and appears once in the chain, while the count covers all
    // four spans.
    const Trace withMemory = built({root, http(2).app("storefront").under(1).at(10, 500), request(3).app("inventory").under(2).at(20, 400),
                                    request(5).app("billing").under(3).at(30, 100)});
    RouteHeader header(withMemory);
    QStringList facts = header.facts();
    // The names are drawn isolated (U+2068 … U+2069); their characters are the names'.
    facts[0].remove(QChar(0x2068)).remove(QChar(0x2069));
    // Four facts with a dot between each pair: 4 + 3 = 7. Without recorded memory its dot goes as
    // well, which leaves the five entries of the single request below.
    ASSERT_EQ(facts.size(), 7);
    EXPECT_EQ(facts[0], "storefront  →  inventory  →  billing");
    EXPECT_EQ(facts[1], "·");
    EXPECT_EQ(facts[2], "12.0 MB");
    EXPECT_EQ(facts[4], "4 spans");
    EXPECT_EQ(facts.count("·"), 3);
    // The tooltip has single spaces around the arrows and no isolating marks, unlike the drawn
    // text.
    EXPECT_TRUE(part(header, "apps")->toolTip().contains("storefront → inventory → billing"));
    EXPECT_TRUE(part(header, "memory")->toolTip().contains("Peak PHP memory"));

    RouteHeader single(built({request(1).app("storefront").at(0, 10)}));
    // The last entry is compared with itself, so its text is left open and only its place in the
    // row is fixed.
    EXPECT_EQ(single.facts(), (QStringList{QStringLiteral("\u2068storefront\u2069"), "·", "1 span", "·", single.facts().back()}));
    EXPECT_EQ(RouteHeader::countText(2), "2 spans");
}

TEST(RouteHeader, ClockShowsTheLocalTimeOfDay) {
    // The sum is 01:02:03 UTC, since 3723 s is one hour, two minutes and three seconds. The
    // patterns leave the hour open because it depends on the machine's time zone.
    const double start = 1709251200000000.0 + 3723e6;  // some hour, 2 min 3 s past it
    const QString us = RouteHeader::clockText(start, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(QRegularExpression(R"(^\d{1,2}:02:03\s?[AP]M$)").match(us).hasMatch()) << us.toStdString();
    const QString de = RouteHeader::clockText(start, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(QRegularExpression(R"(^\d{2}:02:03$)").match(de).hasMatch()) << de.toStdString();
}

TEST(RouteHeader, DurationAndScopeNote) {
    struct Parts {
        double duration;
        const char* number;
        const char* unit;
    };
    // The unit follows the size: 1250000 µs reads as seconds and 850 stays in microseconds, but
    // zero is shown as "0.0 ms" and not as 0 µs.
    for (const Parts& c : {Parts{1250000, "1.25", "s"}, Parts{850, "850", "µs"}, Parts{0, "0.0", "ms"}}) {
        const auto [number, unit] = RouteHeader::durationParts(c.duration);
        EXPECT_EQ(number, c.number) << c.duration;
        EXPECT_EQ(unit, QString::fromUtf8(c.unit)) << c.duration;
    }

    struct Note {
        const char* name;
        Trace trace;
        const char* note;
    };
    // The request ends at 10000. A job from 10500 for 500 ends at 11000, exactly 1000 later, and
    // still counts as end to end; half a microsecond more changes the note. In the last case the
    // job ends 10500 later, yet the omitted span decides. The header checks below pick cases by
    // index, so the order matters.
    const Note notes[] = {
        {"no later work", built({request(1).at(0, 10000), sql(2).under(1).at(0, 100)}), "End to end"},
        {"exactly 1000 µs beyond", built({request(1).at(0, 10000), job(2).under(1).at(10500, 500)}), "End to end"},
        {"1000.5 µs beyond", built({request(1).at(0, 10000), job(2).under(1).at(10500, 500.5)}),
         "Response · jobs extend timeline"},
        {"incomplete wins", built({request(1).at(0, 10000).omitted(1), job(2).under(1).at(20000, 500)}),
         "Partial trace"},
    };
    for (const Note& c : notes) EXPECT_EQ(RouteHeader::scopeNote(c.trace), c.note) << c.name;

    RouteHeader partial(notes[3].trace);
    EXPECT_EQ(part(partial, "scope")->ink(), Color::honey);
    RouteHeader whole(notes[0].trace);
    EXPECT_EQ(part(whole, "scope")->ink(), Color::muted);
}

TEST(RouteHeader, LongRouteStaysOnOneLine) {
    const std::string name = "GET /api/v2/organisations/{organisation}/projects/{project}/environments/{environment}"
                             "/deployments/{deployment}/logs";
    const Trace trace = built({request(1).name(name).status(200).revision("main", commitOf(1)).at(0, 42000)});
    RouteHeader header(trace);
    // Too narrow for the whole route, but with the height the header asks for, so the shortening
    // comes from the width alone.
    header.resize(700, header.sizeHint().height());
    header.show();
    QCoreApplication::processEvents();
    InkLabel* route = part(header, "route");
    // Cuts off "GET ", four characters, because the route label leaves out the method. The tooltip
    // checked below keeps the complete name.
    EXPECT_EQ(route->fullText(), qtext(name.substr(4)));
    EXPECT_TRUE(route->elided());
    EXPECT_TRUE(route->text().startsWith("/api/v2/"));
    EXPECT_TRUE(route->text().endsWith("/logs"));
    EXPECT_TRUE(route->toolTip().contains(qtext(name).toHtmlEscaped()));
    // A long route gives way by shortening and does not push the revision label out of the header.
    EXPECT_FALSE(header.revisionLabel()->isHidden());
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();  // the new palette reaches every widget
        shoot(header, dark ? QStringLiteral("route-header-long-dark") : QStringLiteral("route-header-long-light"));
    }
    // The appearance is shared by the whole process, so the forced one is lifted again for the
    // tests that follow.
    Appearance::shared().force(std::nullopt);
}
