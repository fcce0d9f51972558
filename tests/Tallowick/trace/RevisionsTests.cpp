#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>
#include <string>
#include <vector>

#include "ScreenSupport.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainText.hpp"
#include "trace/Revisions.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;

namespace {

QStringList texts(const QWidget& widget, const QString& name) {
    QStringList out;
    for (const InkLabel* label : widget.findChildren<InkLabel*>(name)) out << label->fullText();
    return out;
}

// A storefront request that called an inventory API: two projects, each at its own commit,
// plus a second storefront step at the same commit (listed once) and a detached checkout.
Trace twoProjects() {
    return built(
        {request(1).app("storefront").project("storefront").revision("main", commitOf(0xa1)).at(0, 1000),
         http(2).app("storefront").project("storefront").revision("main", commitOf(0xa1)).under(1).at(10, 500),
         request(3).app("inventory").project("inventory").revision(std::nullopt, commitOf(0xb2)).under(2).at(20, 400),
         sql(4)
             .app("inventory")
             .project("inventory-replica")
             .revision("release/2.4", commitOf(0xc3))
             .under(3)
             .at(30, 100)});
}

}  // namespace

TEST(Revisions, TraceThatSpansTwoProjects) {
    const Trace trace = twoProjects();
    RevisionList list(trace);
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].app, "storefront");
    EXPECT_EQ(rows[0].label, "main · 00000000");
    EXPECT_EQ(rows[0].commit, qtext(commitOf(0xa1)));
    EXPECT_EQ(rows[1].label, "Detached · 00000000");
    EXPECT_EQ(rows[2].app, "inventory");  // the same application again, its own row
    EXPECT_EQ(texts(list, "title"), QStringList{"Git at capture"});
    EXPECT_EQ(texts(list, "app"), (QStringList{"storefront", "inventory", "inventory"}));
    EXPECT_EQ(texts(list, "revision"),
              (QStringList{"main · 00000000", "Detached · 00000000", "release/2.4 · 00000000"}));
    EXPECT_EQ(texts(list, "note"), QStringList{"Local HEAD when received. Uncommitted changes aren’t tracked."});
    EXPECT_TRUE(texts(list, "empty").isEmpty());
    // The project keys are not shown anywhere.
    for (const InkLabel* label : list.findChildren<InkLabel*>())
        EXPECT_FALSE(label->fullText().contains("replica")) << label->fullText().toStdString();
    // The commit is the revision's help text; the label is what can be selected.
    const auto revisions = list.findChildren<InkLabel*>("revision");
    EXPECT_TRUE(revisions[0]->toolTip().contains(qtext(commitOf(0xa1))));
    EXPECT_TRUE(revisions[0]->textInteractionFlags() & Qt::TextSelectableByMouse);

    QWidget header;
    auto* label = new RevisionLabel(trace, &header);
    header.show();
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->label(), "main · 00000000");
    EXPECT_TRUE(label->toolTip().contains("Git revisions at capture · main · 00000000"));
    EXPECT_EQ(label->ink(), Color::plum);
    EXPECT_FALSE(label->open());

    label->click();
    EXPECT_TRUE(label->open());
    ASSERT_NE(label->list(), nullptr);
    EXPECT_TRUE(label->list()->isVisible());
    EXPECT_EQ(label->list()->rows().size(), 3U);
    EXPECT_EQ(label->list()->window()->width(), 360);
    // The note's lines are even: "tracked." was left alone on the second one.
    const InkLabel* note = label->list()->findChild<InkLabel*>("note");
    ASSERT_NE(note, nullptr);
    const QStringList shown = note->text().split('\n');
    ASSERT_EQ(shown.size(), 2) << note->text().toStdString();
    EXPECT_GT(shown[1].count(' '), 0) << "no word alone on the last line";
    EXPECT_EQ(shown.join(' '), note->fullText());
    EXPECT_LE(note->heightForWidth(note->width()), 2 * QFontMetrics(note->font()).lineSpacing() + 2);
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();
        shoot(*label->list()->window(), QStringLiteral("revisions-popover-") + (dark ? "dark" : "light"));
    }
    Appearance::shared().force(std::nullopt);

    // Dismissed (Escape, or a click outside): closed again.
    QTest::keyClick(label->list()->window(), Qt::Key_Escape);
    EXPECT_FALSE(label->open());
    EXPECT_EQ(label->list(), nullptr);
    label->click();
    EXPECT_TRUE(label->open());
    label->setTrace(built({request(1).trace(5).revision("main", commitOf(1)).at(0, 10)}));
    EXPECT_FALSE(label->open());  // another trace starts closed
}

// Even lines: the fewest the width allows, as short as that number lets them be, so that
// no last line holds a lone word while the lines above are full.
TEST(BalancedLines, TheFewestLinesOfEvenLength) {
    const QFont font = Font::caption();
    const QFontMetricsF metrics(font);
    const QString note = QStringLiteral("Local HEAD when received. Uncommitted changes aren’t tracked.");
    struct Case {
        QString text;
        double width;
        int lines;
    };
    const Case cases[] = {
        {note, metrics.horizontalAdvance(note) - 10, 2},
        {note, metrics.horizontalAdvance(note) + 10, 1},
        {note, metrics.horizontalAdvance(note) / 2.6, 3},
        {QStringLiteral("Word"), 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QStringList lines = InkLabel::balancedLines(c.text, font, c.width);
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.join(' '), c.text);
        if (lines.size() < 2) continue;
        double longest = 0, shortest = c.width;
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), c.width + 0.5) << line.toStdString();
            longest = std::max(longest, metrics.horizontalAdvance(line));
            shortest = std::min(shortest, metrics.horizontalAdvance(line));
        }
        // Even: the shortest line is no shorter than the longest less one word's room.
        EXPECT_GE(shortest, longest - metrics.horizontalAdvance(QStringLiteral(" Uncommitted")));
    }
}

TEST(Revisions, TraceWithoutRevisions) {
    const Trace trace = built({request(1).at(0, 10)});
    RevisionList list(trace);
    EXPECT_TRUE(list.rows().empty());
    EXPECT_EQ(texts(list, "title"), QStringList{"Git at capture"});
    EXPECT_EQ(texts(list, "empty"), QStringList{"No revision recorded"});
    EXPECT_TRUE(texts(list, "note").isEmpty());
    EXPECT_TRUE(texts(list, "revision").isEmpty());

    QWidget header;
    auto* label = new RevisionLabel(trace, &header);
    header.show();
    EXPECT_TRUE(label->isHidden());
}

TEST(Revisions, LongBranchKeepsBothEnds) {
    const std::string branch = "feature/very-long-branch-name-about-checkout-and-payments-refactoring-final";
    const Trace trace = built({request(1).revision(branch, "abcdef12" + std::string(32, '0')).at(0, 10)});
    QWidget header;
    auto* label = new RevisionLabel(trace, &header);
    header.resize(600, 40);
    header.show();
    label->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_LE(label->width(), RevisionLabel::maxWidth);
    const QString whole = qtext(branch + " · abcdef12");
    EXPECT_EQ(label->label(), whole);
    const QString shown = label->shownLabel();
    EXPECT_NE(shown, whole);
    EXPECT_TRUE(shown.startsWith("feature/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("abcdef12")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(label->toolTip().contains(whole.toHtmlEscaped()));
}
