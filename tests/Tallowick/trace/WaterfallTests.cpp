#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "TraceCore/Json.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "look/PlainText.hpp"
#include "shell/Presentation.hpp"
#include "tests/Tallowick/support/Shots.hpp"
#include "trace/Waterfall.hpp"

using namespace WaterfallTesting;

namespace {

// The trace screen's side of the hand-over: `choose` records the span and hands it back
// as `selected`, as the screen does when it is rebuilt.
struct Screen {
    explicit Screen(const Trace& trace, std::string selected = {}, bool ranking = false, QSize size = {1000, 620}) {
        if (selected.empty()) selected = std::string(trace.hotspot().id());
        view = std::make_unique<Waterfall>(trace, selected, ranking, &reader, [this](const std::string& span) {
            chosen.push_back(span);
            view->setSelected(span);
        });
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }

    std::string id(std::size_t row) const { return std::string(view->rows()[row].id()); }
    bool inView(std::size_t row) const {
        const QRectF rect = view->rowRect(row);
        return rect.top() >= 0 && rect.bottom() <= view->viewport()->height();
    }
    QPoint rowCentre(std::size_t row, double x) const {
        return QPoint(static_cast<int>(x), static_cast<int>(view->rowRect(row).center().y()));
    }

    ScrollReader reader;
    std::vector<std::string> chosen;
    std::unique_ptr<Waterfall> view;
};

// A request with n queries under it, 1 ms apart.
Trace queries(std::size_t n) {
    std::vector<Span> spans{request(1).at(0, 10000.0 * static_cast<double>(n + 1))};
    for (std::size_t i = 0; i < n; ++i) spans.push_back(sql(i + 2).under(1).at(10000.0 * static_cast<double>(i), 5000));
    return built(spans);
}

using Shots::shoot;

}  // namespace

TEST(Waterfall, ColumnsFollowTheViewWidth) {
    struct Case {
        int width;
        double labels, track;
        QStringList ruler;
    };
    const Trace trace = built({request(1).at(0, 2e6), sql(2).under(1).at(0, 10)});
    for (const Case& c :
         {Case{1000, 355, 509, {"0 ms", "500 ms", "1.00 s", "1.50 s", "2.00 s"}},
          Case{600, 266, 198, {"0 ms", "1.00 s", "2.00 s"}}, Case{300, 266, 80, {"0 ms", "1.00 s", "2.00 s"}}}) {
        Screen screen(trace, {}, false, {c.width, 620});
        EXPECT_DOUBLE_EQ(screen.view->labels(), c.labels) << c.width;
        EXPECT_DOUBLE_EQ(screen.view->trackWidth(), c.track) << c.width;
        EXPECT_EQ(screen.view->rulerTexts(), c.ruler) << c.width;
        EXPECT_EQ(screen.view->horizontalScrollBar()->maximum() > 0, c.width == 300) << c.width;
    }
}

TEST(Waterfall, CompactWhenLowAndFull) {
    struct Case {
        std::size_t rows;
        int height;
        bool compact;
    };
    for (const Case& c : {Case{10, 464, true}, Case{9, 464, false}, Case{100, 465, false}}) {
        Screen screen(queries(c.rows - 1), {}, false, {1000, c.height});
        EXPECT_EQ(screen.view->compact(), c.compact) << c.rows << " rows, " << c.height;
        EXPECT_EQ(screen.view->rowRect(1).height(), c.compact ? 23 : 34);
        EXPECT_EQ(screen.view->rowRect(0).top(), 4);
    }
}

TEST(Waterfall, ZeroExtentStillHasAnAxis) {
    Screen screen(built({request(1).at(0, 0)}));
    EXPECT_EQ(screen.view->total(), 1);
    EXPECT_FALSE(screen.view->lane(0).hasBar());
}

TEST(Waterfall, CursorFollowsThePointerOverTheTrack) {
    Screen screen(built({request(1).at(0, 2e6), sql(2).under(1).at(0, 10)}));
    Waterfall& view = *screen.view;
    const double left = view.trackLeft();
    ASSERT_EQ(left, 25 + 355);
    const int y = static_cast<int>(view.rowRect(0).center().y());

    QTest::mouseMove(view.viewport(), QPoint(static_cast<int>(left), y));
    ASSERT_EQ(view.cursorOffset(), 0.0);
    EXPECT_EQ(view.cursorText(), "0.0 ms");
    EXPECT_EQ(view.hoveredRow(), 0U);
    QTest::mouseMove(view.viewport(), QPoint(static_cast<int>(left + 509), y));
    EXPECT_EQ(view.cursorText(), qtext(elapsed(2e6)));
    QTest::mouseMove(view.viewport(), QPoint(static_cast<int>(left + 509 / 2.0), y));
    EXPECT_EQ(view.cursorOffset(), 254.0);

    // Beside the track: over the operation and the time columns there is no cursor.
    QTest::mouseMove(view.viewport(), QPoint(100, y));
    EXPECT_EQ(view.cursorOffset(), std::nullopt);
    EXPECT_EQ(view.hoveredRow(), 0U);
    QTest::mouseMove(view.viewport(), QPoint(static_cast<int>(left + 509 + 40), y));
    EXPECT_EQ(view.cursorOffset(), std::nullopt);

    // The header counts too, and takes the row's hover away.
    auto* header = view.childAt(QPoint(static_cast<int>(left + 100), 10));
    ASSERT_NE(header, nullptr);
    QTest::mouseMove(header, header->mapFrom(&view, QPoint(static_cast<int>(left + 100), 10)));
    EXPECT_EQ(view.cursorOffset(), 100.0);
    EXPECT_EQ(view.hoveredRow(), std::nullopt);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.cursorOffset(), std::nullopt);
    shoot(view, "waterfall-cursor-header");
}

TEST(Waterfall, ClickChoosesAndFocuses) {
    Screen screen(queries(5));
    Waterfall& view = *screen.view;
    view.clearFocus();
    EXPECT_FALSE(view.focused());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, screen.rowCentre(3, 600));
    EXPECT_EQ(screen.chosen, (std::vector<std::string>{screen.id(3)}));
    EXPECT_EQ(view.selected(), screen.id(3));
    EXPECT_TRUE(view.focused());
    EXPECT_TRUE(view.lane(3).selected && view.lane(3).focused);
    // The list's top inset is no row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(600, 2));
    EXPECT_EQ(screen.chosen.size(), 1U);
}

TEST(Waterfall, ArrowKeysMoveWithinTheRows) {
    Screen screen(queries(3));
    Waterfall& view = *screen.view;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, screen.rowCentre(0, 600));
    screen.chosen.clear();

    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(screen.chosen, (std::vector<std::string>{screen.id(0)}));  // the first row again
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.selected(), screen.id(3));
    EXPECT_EQ(screen.chosen.back(), screen.id(3));  // the last row again
    EXPECT_EQ(screen.chosen.size(), 5U);

    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(screen.chosen.size(), 5U);

    view.setSelected("ffffffffffffffff");
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(screen.chosen.size(), 5U);
}

TEST(Waterfall, ArrowKeysKeepTheRowInView) {
    Screen screen(built(busyRequest(300)));
    Waterfall& view = *screen.view;
    view.setSelected(screen.id(0));
    view.verticalScrollBar()->setValue(0);
    view.setFocus();
    for (int i = 0; i < 40; ++i) QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.selected(), screen.id(40));
    EXPECT_TRUE(screen.inView(40));
    // Least movement: the row sits at the bottom edge, not in the middle.
    EXPECT_NEAR(view.rowRect(40).bottom(), view.viewport()->height(), 1);
}

TEST(Waterfall, RankingBySelfTime) {
    const Trace trace = built({request(1).at(0, 1000), sql(2).under(1).at(0, 300), sql(3).under(1).at(300, 100),
                               sql(4).under(1).at(400, 300), cache(5).under(1).at(700, 0)});
    Screen screen(trace, {}, true);
    std::vector<std::string> order;
    for (const auto& row : screen.view->rows()) order.emplace_back(row.id());
    // Self times: root 300, 2 and 4 300 each, 3 100, 5 0; ties keep the trace's order.
    EXPECT_EQ(order, ids({1, 2, 4, 3, 5}));
    EXPECT_EQ(screen.view->timeTitle(), "Self time");
    const auto last = screen.view->rows().size() - 1;
    EXPECT_FALSE(screen.view->lane(last).hasBar());
    for (std::size_t i = 0; i <= last; ++i) EXPECT_EQ(screen.view->rowRect(i).height(), 45);
    screen.view->setRanking(false);
    EXPECT_EQ(screen.view->timeTitle(), "Duration");
    EXPECT_EQ(screen.view->rows()[1].guides, Guides{0});
}

TEST(Waterfall, FarRowCentredThroughTheReader) {
    Screen screen(built(busyRequest(2000)), {}, false, {1000, 700});
    Waterfall& view = *screen.view;
    const std::string far = screen.id(1500);
    screen.reader.scrollTo(far, ScrollAnchor::centre);
    const QRectF rect = view.rowRect(1500);
    EXPECT_NEAR(rect.center().y(), view.viewport()->height() / 2.0, 1);
    // Already in view: no movement.
    const int before = view.verticalScrollBar()->value();
    screen.reader.scrollTo(screen.id(1501), ScrollAnchor::none);
    EXPECT_EQ(view.verticalScrollBar()->value(), before);
    screen.reader.scrollTo("not a row", ScrollAnchor::centre);
    EXPECT_EQ(view.verticalScrollBar()->value(), before);
    // The last row centred clamps at the end of the list.
    screen.reader.scrollTo(screen.id(1999), ScrollAnchor::centre);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_TRUE(screen.inView(1999));
    // A view that goes away lets go of the reader.
    screen.view.reset();
    EXPECT_EQ(screen.reader.target(), nullptr);
}

TEST(Waterfall, ShownWithTheActiveRowInView) {
    const Trace trace = built(busyRequest(400));
    const std::string last(trace.steps().back().id());
    Screen screen(trace, last);
    QCoreApplication::processEvents();
    ASSERT_TRUE(screen.view->indexOf(last).has_value());
    const auto row = *screen.view->indexOf(last);
    EXPECT_TRUE(screen.inView(row));
}

TEST(Waterfall, ShownAgainAfterAnotherTabBringsTheActiveRowIn) {
    const Trace trace = built(busyRequest(400));
    Screen screen(trace, std::string(trace.steps().front().id()));
    ASSERT_TRUE(screen.inView(0));
    // The critical-path tab takes the list's place, and a step far down is chosen there.
    screen.view->hide();
    screen.view->setSelected(screen.id(350));
    screen.view->show();
    EXPECT_FALSE(screen.inView(350));
    QCoreApplication::processEvents();  // posted, to run after layout
    EXPECT_TRUE(screen.inView(350));
}

TEST(Waterfall, SwitchingToRankingCentresTheActiveRow) {
    const Trace trace = built(busyRequest(400));
    const std::string active(trace.steps()[200].id());
    Screen screen(trace, active);
    screen.view->setRanking(true);
    ASSERT_TRUE(screen.view->indexOf(active).has_value());
    const auto row = *screen.view->indexOf(active);
    const QRectF rect = screen.view->rowRect(row);
    const bool centred = std::abs(rect.center().y() - screen.view->viewport()->height() / 2.0) <= 1;
    const bool clamped = screen.view->verticalScrollBar()->value() == 0 ||
                         screen.view->verticalScrollBar()->value() == screen.view->verticalScrollBar()->maximum();
    EXPECT_TRUE(centred || clamped);
    EXPECT_TRUE(screen.inView(row));
}

TEST(Waterfall, ShrinkingBelowCompactBringsTheActiveRowIn) {
    const Trace trace = queries(19);
    const std::string last(trace.steps().back().id());
    Screen screen(trace, last, false, {1000, 800});
    ASSERT_FALSE(screen.view->compact());
    screen.view->verticalScrollBar()->setValue(0);
    screen.view->resize(1000, 300);
    ASSERT_TRUE(screen.view->compact());
    QCoreApplication::processEvents();  // a scroll may be posted, to run after layout
    EXPECT_TRUE(screen.inView(19));
}

TEST(Waterfall, SelectionAloneDoesNotScroll) {
    Screen screen(built(busyRequest(400)), {}, false, {1000, 700});
    screen.view->verticalScrollBar()->setValue(0);
    screen.view->setSelected(screen.id(350));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.view->verticalScrollBar()->value(), 0);
}

TEST(Waterfall, NewVersionOfTheTraceKeepsItsPlace) {
    std::vector<Span> spans = busyRequest(300);
    Screen screen(built(spans), {}, false, {1000, 600});
    screen.view->verticalScrollBar()->setValue(500);
    spans.push_back(sql(5000).under(1).at(1000, 10));
    screen.view->setTrace(built(spans));
    EXPECT_EQ(screen.view->rows().size(), 301U);
    EXPECT_EQ(screen.view->verticalScrollBar()->value(), 500);
}

TEST(Waterfall, TooltipAndAccessibleLabel) {
    const Trace trace =
        built({request(1).at(0, 100000).name("GET /orders"), sql(2).under(1).at(10000, 30000).name("select <b>1</b>")});
    Screen screen(trace);
    EXPECT_EQ(screen.view->tooltip(1), "shop · select <b>1</b>\n10.0 ms – 40.0 ms");
    EXPECT_EQ(screen.view->accessibleLabel(1), "shop, Database, select <b>1</b>, 30.0 ms");

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen.view->viewport());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);
    screen.view->setSelected(std::string(trace.steps()[1].id()));
    QAccessibleInterface* row = list->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), "shop, Database, select <b>1</b>, 30.0 ms");
    EXPECT_TRUE(row->state().selected);
    EXPECT_FALSE(list->child(0)->state().selected);

    screen.view->setRanking(true);
    EXPECT_FALSE(row->isValid());  // rows rebuilt: the old handle went stale
    ASSERT_TRUE(screen.view->indexOf(trace.root().id.view()).has_value());
    EXPECT_EQ(screen.view->accessibleLabel(*screen.view->indexOf(trace.root().id.view())),
              "shop, Request, GET /orders, 70.0 ms");
}

TEST(Waterfall, Screenshots) {
    const Trace big = built(busyRequest(2000));
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Screen waterfall(big, std::string(big.steps()[9].id()), false, {1200, 760});
        QTest::mouseMove(waterfall.view->viewport(), waterfall.rowCentre(6, waterfall.view->trackLeft() + 200));
        shoot(*waterfall.view, "waterfall-2000-" + scheme);
        waterfall.reader.scrollTo(waterfall.id(1000), ScrollAnchor::centre);
        shoot(*waterfall.view, "waterfall-2000-middle-" + scheme);
        Screen ranking(big, std::string(big.hotspot().id()), true, {1200, 760});
        shoot(*ranking.view, "waterfall-2000-ranking-" + scheme);
    }
    Appearance::shared().force(std::nullopt);
    Screen compact(big, {}, false, {900, 420});
    shoot(*compact.view, "waterfall-2000-compact");
    Screen narrow(big, {}, false, {560, 600});
    shoot(*narrow.view, "waterfall-2000-narrow");

    // The sample traces that ship with the application, where the build carries them.
    QFile file(QStringLiteral(":/samples/Captured.json"));
    if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no sample traces in this build";
    const QJsonArray batches = QJsonDocument::fromJson(file.readAll()).array();
    int n = 0;
    for (const auto& batch : batches) {
        const QByteArray bytes = QJsonDocument(batch.toArray()).toJson(QJsonDocument::Compact);
        const auto spans =
            TraceCore::Json::decodeSpans(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        ASSERT_TRUE(spans);
        const auto trace = Trace::build(*spans);
        ASSERT_TRUE(trace);
        Screen sample(*trace, {}, false, {1200, 700});
        shoot(*sample.view, QStringLiteral("waterfall-sample-%1").arg(++n));
    }
    EXPECT_GT(n, 0);
}
