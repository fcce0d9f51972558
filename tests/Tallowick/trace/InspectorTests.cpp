#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScreenSupport.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainButton.hpp"
#include "look/Rule.hpp"
#include "trace/Inspector.hpp"
#include "trace/Popover.hpp"
#include "trace/SpanDetails.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;

namespace {

// What the views asked the session to open.
struct Opened {
    std::vector<std::pair<std::string, std::string>> calls;  // span id, frame
    Inspector::Opener opener() {
        return [this](const Span& span, const std::string& frame) { calls.emplace_back(span.id.str(), frame); };
    }
};

InkLabel* part(const QWidget& widget, const char* name) { return widget.findChild<InkLabel*>(name); }

QString value(const Inspector& inspector, const char* field) {
    return inspector.findChild<QWidget*>(field)->findChild<InkLabel*>("value")->fullText();
}

// A request 0–1000 µs and a query with two frames under it.
Trace framed() {
    auto query = sql(2).under(1).at(250, 500).status(500);
    query.span().frames = std::vector<std::string>{"app/Jobs/SendInvoice.php:17", "routes/web.php:9"};
    query.span().editExtra().project = "shop";
    return built({request(1).at(0, 1000), query});
}

// Every optional field the details show.
Span everything() {
    auto span = http(2).under(1).app("storefront").name("GET https://api.test/stock?sku=<b>7</b>").at(100, 9000);
    Span& s = span.span();
    s.editExtra().memory = 1572864;
    s.lazy = true;
    s.connection = "mysql";
    s.editExtra().phases = TraceCore::SpanMap<double>{{"DNS", 1200}, {"TLS", 3400}, {"Server", 900}};
    s.editExtra().models = TraceCore::SpanMap<std::int64_t>{{"User", 3}, {"Post", 12}};
    s.editExtra().queue = "mail";
    s.editExtra().attempt = 2;
    s.editExtra().wait = 45000;
    s.frames = std::vector<std::string>{"app/Http/Clients/Stock.php:40", "app/Http/Controllers/Cart.php:12",
                                        "routes/api.php:3"};
    s.editExtra().project = "storefront";
    return s;
}

}  // namespace

TEST(Inspector, ShareOfTheResponse) {
    const Span root = request(1).at(0, 1000);
    struct Case {
        const char* name;
        Span span;
        const char* percent;
        const char* position;
    };
    const Case cases[] = {
        {"the root itself", root, "100.0%", "of response"},
        {"a job after the response", job(2).under(1).at(1500, 200), "0.0%", "after response"},
        {"starting at the root's end", job(2).under(1).at(1000, 200), "0.0%", "after response"},
        {"one microsecond earlier", job(2).under(1).at(999, 200), "0.1%", "of response"},
        {"running past the end", job(2).under(1).at(625, 1000), "37.5%", "of response"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Inspector::percentText(Inspector::share(c.span, root)), c.percent) << c.name;
        EXPECT_EQ(Inspector::position(c.span, root), c.position) << c.name;
    }
    const Span instant = request(1).at(0, 0);
    EXPECT_EQ(Inspector::percentText(Inspector::share(instant, instant)), "0.0%");
    EXPECT_EQ(Inspector::percentText(Inspector::share(sql(2).under(1).at(0, 0), instant)), "0.0%");
}

TEST(Inspector, StatusAndFileTexts) {
    struct Case {
        std::optional<std::int64_t> status;
        const char* text;
        Ink ink;
    };
    for (const Case& c : {Case{0, "Failed", Color::failure}, Case{500, "500", Color::failure},
                          Case{404, "404", Color::failure}, Case{204, "204", Color::good}}) {
        const auto shown = Inspector::status(sql(2).status(*c.status));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, c.text);
        EXPECT_EQ(shown->ink, c.ink);
    }
    EXPECT_FALSE(Inspector::status(sql(2)));
    EXPECT_EQ(Inspector::fileOf("app/Jobs/SendInvoice.php:17"), "SendInvoice.php:17");
    EXPECT_EQ(Inspector::fileOf("artisan:5"), "artisan:5");
}

TEST(Inspector, DescribesTheStep) {
    Sandbox box;
    const Trace trace = framed();
    Inspector inspector(box.session, trace.steps()[1], trace.root(), false);
    inspector.resize(1000, inspector.sizeHint().height());
    inspector.show();
    EXPECT_EQ(part(inspector, "name")->fullText(), "select * from orders where id = ?");
    EXPECT_EQ(part(inspector, "status")->fullText(), "500");
    EXPECT_EQ(part(inspector, "app")->fullText(), "shop");
    EXPECT_EQ(value(inspector, "offset"), "250 µs");
    EXPECT_EQ(value(inspector, "duration"), "500 µs");
    EXPECT_EQ(value(inspector, "self"), "500 µs");
    EXPECT_EQ(part(inspector, "percent")->fullText(), "50.0%");
    EXPECT_EQ(part(inspector, "position")->fullText(), "of response");
    EXPECT_TRUE(
        inspector.findChild<QWidget*>("self")->toolTip().contains("Duration outside recorded child operations"));

    // The hotspot marker: the self time in the span's tint, with the marker beside its caption.
    const auto* self = inspector.findChild<QWidget*>("self");
    EXPECT_EQ(self->findChild<InkLabel*>("value")->ink(), Color::titleInk);
    EXPECT_TRUE(self->findChild<QWidget*>("marker")->isHidden());
    inspector.set(trace.steps()[1], trace.root(), true);
    EXPECT_EQ(self->findChild<InkLabel*>("value")->ink(), Color::failure);  // a failed query's tint
    const QWidget* marker = self->findChild<QWidget*>("marker");
    EXPECT_FALSE(marker->isHidden());
    EXPECT_EQ(marker->accessibleName(), "Largest self time");
    EXPECT_TRUE(marker->toolTip().isEmpty());

    // The root itself: at the start, the whole response.
    inspector.set(trace.steps()[0], trace.root(), false);
    EXPECT_EQ(value(inspector, "offset"), "0.0 ms");
    EXPECT_EQ(part(inspector, "percent")->fullText(), "100.0%");
    EXPECT_TRUE(part(inspector, "status")->isHidden());
}

TEST(Inspector, SourceButtonOpensTheFirstFrameWhileLive) {
    Sandbox box;
    Opened opened;
    const Trace trace = framed();
    Inspector inspector(box.session, trace.steps()[1], trace.root(), false);
    inspector.setOpener(opened.opener());
    inspector.resize(1000, inspector.sizeHint().height());
    inspector.show();
    PlainButton* source = inspector.sourceButton();
    ASSERT_FALSE(source->isHidden());
    EXPECT_EQ(source->label(), "SendInvoice.php:17");
    EXPECT_TRUE(source->toolTip().contains("Open app/Jobs/SendInvoice.php:17"));
    source->click();
    ASSERT_EQ(opened.calls.size(), 1U);
    EXPECT_EQ(opened.calls[0].second, "app/Jobs/SendInvoice.php:17");

    // Sample traces: no source button, even with frames.
    box.session.setExamples(TraceCore::History());
    ASSERT_FALSE(box.session.isLive());
    inspector.refresh();
    EXPECT_TRUE(source->isHidden());
    source->click();
    EXPECT_EQ(opened.calls.size(), 1U);

    // No frames: no button while live either.
    box.session.setExamples(std::nullopt);
    inspector.set(trace.steps()[0], trace.root(), false);
    EXPECT_TRUE(source->isHidden());
}

// A frame leads nowhere without a project to find it in, or without a line: it is named
// as plain text, in the strip and in the details alike, and not drawn as a link.
TEST(Inspector, FramesThatCannotOpenAreNotDrawnAsLinks) {
    Sandbox box;
    Opened opened;
    auto view = SpanBuilder(Kind::view, 2).under(1).name("products.index").at(100, 400);
    view.span().frames = std::vector<std::string>{"resources/views/index.blade.php:1"};
    auto nameless = SpanBuilder(Kind::view, 3).under(1).name("cart.show").at(600, 100);
    nameless.span().frames = std::vector<std::string>{"resources/views/cart.blade.php", "routes/web.php:4"};
    nameless.span().editExtra().project = "shop";
    const Trace trace = built({request(1).at(0, 1000), view, nameless});

    Inspector inspector(box.session, trace.steps()[1], trace.root(), false);
    inspector.setOpener(opened.opener());
    inspector.resize(1000, inspector.sizeHint().height());
    inspector.show();
    EXPECT_TRUE(inspector.sourceButton()->isHidden());
    ASSERT_FALSE(inspector.sourceText()->isHidden());
    EXPECT_EQ(inspector.sourceText()->fullText(), "index.blade.php:1");
    EXPECT_EQ(inspector.sourceText()->ink(), Color::muted);
    EXPECT_EQ(inspector.sourceText()->textInteractionFlags() & Qt::LinksAccessibleByMouse, 0);
    inspector.sourceText()->setFocus();
    QTest::mouseClick(inspector.sourceText(), Qt::LeftButton);
    EXPECT_TRUE(opened.calls.empty());

    Details details(trace.steps()[1], box.session);
    details.setOpener(opened.opener());
    EXPECT_FALSE(details.framesOpen());
    EXPECT_TRUE(details.findChildren<PlainButton*>("frame").isEmpty());
    EXPECT_EQ(details.findChildren<InkLabel*>("frame").size(), 1);

    // With a project, a frame without a line is still text; the one with a line is a link.
    Details mixed(trace.steps()[2], box.session);
    EXPECT_TRUE(mixed.framesOpen());
    const auto links = mixed.findChildren<PlainButton*>("frame");
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0]->label(), "routes/web.php:4");
    EXPECT_EQ(mixed.findChildren<InkLabel*>("frame").size(), 1);
    inspector.set(trace.steps()[2], trace.root(), false);
    EXPECT_TRUE(inspector.sourceButton()->isHidden()) << "its first frame has no line";
    EXPECT_EQ(inspector.sourceText()->fullText(), "cart.blade.php");

    inspector.set(trace.steps()[1], trace.root(), false);
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();
        shoot(inspector, dark ? QStringLiteral("inspector-frame-unopenable-dark")
                              : QStringLiteral("inspector-frame-unopenable-light"));
        details.show();
        QCoreApplication::processEvents();
        shoot(details, dark ? QStringLiteral("details-frame-unopenable-dark")
                            : QStringLiteral("details-frame-unopenable-light"));
    }
    Appearance::shared().force(std::nullopt);
}

TEST(Inspector, DetailsPopoverFollowsTheStep) {
    Sandbox box;
    const Trace trace = framed();
    Inspector inspector(box.session, trace.steps()[1], trace.root(), false);
    inspector.resize(1000, inspector.sizeHint().height());
    inspector.show();
    PlainButton* info = inspector.detailsButton();
    EXPECT_EQ(info->accessibleName(), "Span details");
    EXPECT_TRUE(info->toolTip().contains("Span details and source locations"));
    EXPECT_FALSE(inspector.detail());

    info->click();
    ASSERT_TRUE(inspector.detail());
    ASSERT_NE(inspector.details(), nullptr);
    EXPECT_TRUE(inspector.details()->isVisible());
    EXPECT_EQ(inspector.details()->step().id(), trace.steps()[1].id());
    EXPECT_EQ(inspector.details()->window()->windowFlags() & Qt::Popup, Qt::Popup);
    info->click();  // opens, never toggles
    EXPECT_TRUE(inspector.detail());

    inspector.set(trace.steps()[0], trace.root(), true);
    EXPECT_EQ(inspector.details()->step().id(), trace.steps()[0].id());

    QTest::keyClick(inspector.details()->window(), Qt::Key_Escape);
    EXPECT_FALSE(inspector.detail());
    EXPECT_EQ(inspector.details(), nullptr);
}

TEST(Details, SpanWithEveryOptionalField) {
    Sandbox box;
    Opened opened;
    const Trace trace = built({request(1).at(0, 20000), everything()});
    Details details(trace.steps()[1], box.session);
    details.setOpener(opened.opener());
    details.show();
    const std::vector<std::pair<QString, QString>> expected{
        {"Application", "storefront"},
        {"Self time", "9.0 ms"},
        {"Peak memory", "1.50 MB"},
        {"Eloquent", "Lazy-loaded relationship"},
        {"Connection", "mysql"},
        {"DNS", "1.2 ms"},
        {"TLS", "3.4 ms"},
        {"Models hydrated", "15"},
        {"Queue", "mail"},
        {"Attempt", "2"},
        {"Since dispatch", "45.0 ms"},
    };
    EXPECT_EQ(details.fields(), expected);
    EXPECT_EQ(details.modelList(), "Post × 12, User × 3");
    EXPECT_EQ(part(details, "kind")->fullText(), "HTTP client");
    EXPECT_EQ(part(details, "kind")->ink(), Color::plum);
    EXPECT_EQ(part(details, "name")->fullText(), "GET https://api.test/stock?sku=<b>7</b>");
    EXPECT_EQ(part(details, "name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(details.width(), Details::panelWidth);

    // Three frames while live: three links in order, each opening its own frame.
    EXPECT_TRUE(details.framesOpen());
    const auto links = details.findChildren<PlainButton*>("frame");
    ASSERT_EQ(links.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(links[i]->label(), details.frames()[i]);
        links[i]->click();
    }
    ASSERT_EQ(opened.calls.size(), 3U);
    EXPECT_EQ(opened.calls[1].second, "app/Http/Controllers/Cart.php:12");
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();  // the new palette reaches every widget
        shoot(details, dark ? QStringLiteral("details-everything-dark") : QStringLiteral("details-everything-light"));
    }
    Appearance::shared().force(std::nullopt);

    // Sample traces: the frames are plain lines.
    box.session.setExamples(TraceCore::History());
    details.refresh();
    EXPECT_FALSE(details.framesOpen());
    EXPECT_TRUE(details.findChildren<PlainButton*>("frame").isEmpty());
    EXPECT_EQ(details.findChildren<InkLabel*>("frame").size(), 3);
    EXPECT_EQ(details.frames().size(), 3);
}

TEST(Details, OptionalRowsHideWhenAbsent) {
    Sandbox box;
    using Map = TraceCore::SpanMap<double>;
    const auto phases = Details::forPhases(Map{{"Download", 100}, {"Connect", 2000}, {"First byte", 30000}});
    ASSERT_EQ(phases.size(), 3U);
    EXPECT_EQ(phases[0].first, "Connect");
    EXPECT_EQ(phases[1].first, "First byte");
    EXPECT_EQ(phases[2].first, "Download");
    EXPECT_TRUE(Details::forPhases(Map{}).empty());

    struct Case {
        const char* name;
        void (*edit)(Span&);
        std::vector<QString> captions;
    };
    const Case cases[] = {
        {"nothing optional", [](Span&) {}, {"Application", "Self time"}},
        {"lazy false", [](Span& s) { s.lazy = false; }, {"Application", "Self time"}},
        {"empty models", [](Span& s) { s.editExtra().models.emplace(); }, {"Application", "Self time"}},
        {"queue without attempt", [](Span& s) { s.editExtra().queue = "mail"; }, {"Application", "Self time"}},
        {"attempt alone",
         [](Span& s) { s.editExtra().attempt = 1; },
         {"Application", "Self time", "Queue", "Attempt", "Since dispatch"}},
    };
    for (const Case& c : cases) {
        Span span = job(2).under(1).at(10, 100);
        c.edit(span);
        const Trace trace = built({request(1).at(0, 1000), span});
        Details details(trace.steps()[1], box.session);
        std::vector<QString> captions;
        for (const auto& [caption, text] : details.fields()) captions.push_back(caption);
        EXPECT_EQ(captions, c.captions) << c.name;
        EXPECT_TRUE(details.frames().isEmpty()) << c.name;
        EXPECT_EQ(details.findChildren<Rule*>().size(), 1) << c.name;  // no second rule without frames
        if (std::string(c.name) == "attempt alone") {
            EXPECT_EQ(details.fields()[2].second, "Default");
            EXPECT_EQ(details.fields()[4].second, "0.0 ms");
        }
    }
}

// Wherever its control stands, the popover stays on the screen: below the control, above
// it when there is no room below, and pushed up against the bottom edge when neither fits.
TEST(Popover, StaysOnTheScreen) {
    QWidget window;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    window.setGeometry(room);
    auto* anchor = new QWidget(&window);
    anchor->resize(20, 20);
    window.show();
    struct Case {
        const char* name;
        QPoint anchorAt;  // in the window
        int height;       // of the popover's content
        bool below;       // whether it hangs below the anchor
    };
    const Case cases[] = {
        {"room below", {room.width() / 2, 10}, 120, true},
        {"room only above", {room.width() / 2, room.height() - 40}, 120, false},
        {"no room either side", {room.width() / 2, room.height() / 2}, room.height() * 3 / 4, false},
        {"taller than the screen", {room.width() - 10, room.height() / 3}, room.height() * 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        anchor->move(c.anchorAt);
        Popover popover(anchor);
        auto* content = new QWidget(&popover);
        content->setFixedSize(260, c.height);
        popover.present();
        const QRect shown = popover.geometry();
        EXPECT_TRUE(room.contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "×" << shown.height();
        const QRect control(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        if (c.below) {
            EXPECT_GT(shown.top(), control.bottom());
        }
        popover.close();
    }
}
