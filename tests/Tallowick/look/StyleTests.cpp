#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusVariant>
#include <QDir>
#include <QEnterEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include "look/Appearance.hpp"
#include "look/Brand.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/LiveDot.hpp"
#include "look/MethodLabel.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "tests/Tallowick/support/Shots.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using Shots::shots;
using TraceCore::Kind;
using TraceCore::Span;
using TraceCore::Testing::named;

namespace {

QColor rgb(std::uint32_t value) { return QColor::fromRgb(value >> 16, (value >> 8) & 0xFF, value & 0xFF); }

// Every test starts in the light scheme and leaves the desktop's choice behind it.
class Look : public ::testing::Test {
protected:
    void SetUp() override { Appearance::shared().force(false); }
    void TearDown() override { Appearance::shared().force(false); }
};

bool drawsSomething(const QPixmap& pixmap) {
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

}  // namespace

TEST_F(Look, PaletteValuesInBothSchemes) {
    struct Row {
        Ink ink;
        std::uint32_t dark, light;
    };
    const Row rows[] = {
        {Color::desk, 0x000000, 0xFFFFFF},     {Color::rail, 0x090909, 0xF3F5FA},
        {Color::well, 0x000000, 0xFFFFFF},     {Color::raised, 0x111111, 0xF8F9FD},
        {Color::titleInk, 0xFAFAFA, 0x151D30}, {Color::bodyInk, 0xD4D4D4, 0x343F55},
        {Color::muted, 0xA3A3A3, 0x59667E},    {Color::rule, 0x292929, 0xDDE2EC},
        {Color::branch, 0x404040, 0xC7CEDE},   {Color::controlAccent, 0xE6E6E6, 0x4356CA},
        {Color::ocean, 0x71ABFF, 0x256CDD},    {Color::plum, 0xC098FF, 0x8650D4},
        {Color::honey, 0xFFB664, 0xB65C09},    {Color::sea, 0x5AD4BF, 0x007D71},
        {Color::good, 0x5ED9AB, 0x007754},     {Color::failure, 0xFF7D8D, 0xC33250},
    };
    for (const auto& row : rows) {
        Appearance::shared().force(true);
        EXPECT_EQ(QColor(row.ink), rgb(row.dark)) << std::hex << row.dark;
        EXPECT_EQ(row.ink.color().alphaF(), 1.0f);
        Appearance::shared().force(false);
        EXPECT_EQ(QColor(row.ink), rgb(row.light)) << std::hex << row.light;
    }
    // Same values, two names.
    EXPECT_EQ(Color::desk, Color::well);
    EXPECT_EQ(Color::ink(0x000000, 0xFFFFFF).resolve(true), QColor(Qt::black));
    EXPECT_EQ(Color::ink(0x000000, 0xFFFFFF).resolve(false), QColor(Qt::white));
    EXPECT_NEAR(Color::ocean.opacity(0.12).alphaF(), 0.12, 1e-4);
}

TEST_F(Look, SwitchingSchemeInstallsPaletteAndRepaints) {
    QSignalSpy spy(&Appearance::shared(), &Appearance::changed);
    QLabel label(QStringLiteral("text"));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));

    Appearance::shared().force(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Appearance::shared().dark());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.takeFirst().at(0).toBool());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), rgb(0x090909));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), rgb(0xFAFAFA));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), rgb(0x000000));

    Appearance::shared().force(true);  // no change, no signal
    EXPECT_EQ(spy.count(), 0);

    Appearance::shared().force(false);
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.takeFirst().at(0).toBool());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), rgb(0x151D30));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), rgb(0xFFFFFF));
}

TEST(AppearanceChoice, PortalValues) {
    EXPECT_EQ(Appearance::fromPortal(QVariant::fromValue(1u)), std::optional<bool>(true));
    EXPECT_EQ(Appearance::fromPortal(QVariant::fromValue(2u)), std::optional<bool>(false));
    EXPECT_EQ(Appearance::fromPortal(QVariant::fromValue(0u)), std::nullopt);
    EXPECT_EQ(Appearance::fromPortal(QVariant::fromValue(7u)), std::nullopt);
    // Read answers a variant inside a variant.
    QVariant nested = QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
    EXPECT_EQ(Appearance::fromPortal(nested), std::optional<bool>(true));
    EXPECT_EQ(Appearance::fromPortal(QVariant(QStringLiteral("1"))), std::nullopt);
    EXPECT_EQ(Appearance::fromPortal(QVariant()), std::nullopt);
}

TEST(AppearanceChoice, WindowLightness) {
    EXPECT_TRUE(Appearance::darkWindow(QColor(0x20, 0x20, 0x20)));
    EXPECT_TRUE(Appearance::darkWindow(QColor(0x35, 0x35, 0x50)));
    EXPECT_FALSE(Appearance::darkWindow(QColor(0xEF, 0xEF, 0xEF)));
    EXPECT_FALSE(Appearance::darkWindow(QColor(0x80, 0x80, 0x80)));
}

TEST_F(Look, SpanColoursAreDynamic) {
    EXPECT_EQ(spanTint(named(Kind::sql, "select")), Color::honey);
    EXPECT_EQ(spanTint(named(Kind::request, "GET /", 500)), Color::failure);
    EXPECT_EQ(spanMethodColor(named(Kind::request, "POST /")), Color::ocean);
    EXPECT_EQ(spanMethodColor(named(Kind::job, "App\\Jobs\\SendInvoice")), Color::plum);
    Appearance::shared().force(true);
    EXPECT_EQ(QColor(spanTint(named(Kind::cache, "Miss"))), rgb(0x5ED9AB));
}

// Every symbol name the views use, from the rail, toolbar, rows, pages, sheets and menus.
TEST_F(Look, EverySymbolNameDrawsAPicture) {
    const char* used[] = {
        "square.stack.3d.up",
        "arrow.up.right",
        "cylinder.split.1x2",
        "bolt",
        "archivebox",
        "square.stack",
        "shippingbox",
        "square.3.layers.3d",
        "bolt.horizontal",
        "rectangle.on.rectangle",
        "bolt.circle",
        "chart.xyaxis.line",
        "chart.bar.xaxis",
        "exclamationmark.triangle",
        "rectangle.split.2x1",
        "cylinder",
        "point.3.connected.trianglepath.dotted",
        "list.number",
        "point.topleft.down.to.point.bottomright.curvepath",
        "scope",
        "pin",
        "pin.fill",
        "waveform.path.ecg",
        "pause.circle",
        "pause.fill",
        "play.fill",
        "square.and.arrow.up",
        "checkmark",
        "plus",
        "sidebar.left",
        "doc.on.doc",
        "magnifyingglass",
        "xmark.circle.fill",
        "arrow.right",
        "arrow.up.to.line",
        "trash",
        "chevron.down",
        "chevron.right",
        "gearshape",
        "arrow.triangle.branch",
        "exclamationmark.triangle.fill",
        "exclamationmark.circle.fill",
        "xmark.octagon.fill",
        "checkmark.circle",
        "checkmark.circle.fill",
        "arrowtriangle.right.fill",
        "info.circle",
        "sparkles",
        "folder",
        "folder.badge.plus",
        "terminal",
        "lock",
        "tray.2",
    };
    QStringList names = symbolNames();
    for (const char* name : used) EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    for (Kind kind : TraceCore::allKinds) EXPECT_TRUE(hasSymbol(qtext(kindSymbol(kind)))) << kindSymbol(kind);

    for (const QString& name : names) {
        QPixmap pixmap = symbol(name, Qt::black, 16, QFont::Normal, 1);
        EXPECT_EQ(pixmap.size(), QSize(16, 16)) << name.toStdString();
        EXPECT_TRUE(drawsSomething(pixmap)) << name.toStdString();
    }
    EXPECT_FALSE(hasSymbol(u"no.such.symbol"));
    EXPECT_TRUE(drawsSomething(symbol(u"no.such.symbol", Qt::black, 16)));

    // Contact sheet for people to look at.
    const int cell = 28;
    QImage sheet(cell * 10, cell * ((names.size() + 9) / 10), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i)
        drawSymbol(painter, QRectF((i % 10) * cell + 4, (i / 10) * cell + 4, 20, 20), names[i], Color::ocean);
    painter.end();
    EXPECT_TRUE(sheet.save(shots() + QStringLiteral("/symbols.png")));
}

TEST_F(Look, SymbolsAreTintedAtDrawTime) {
    QImage image = symbol(u"pin.fill", QColor(0xC3, 0x32, 0x50), 32, QFont::Normal, 1).toImage();
    image = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 255) {
                ++opaque;
                EXPECT_EQ(qRgb(qRed(p), qGreen(p), qBlue(p)), qRgb(0xC3, 0x32, 0x50));
            }
        }
    EXPECT_GT(opaque, 50);
    QImage faded = symbol(u"pin.fill", QColor(0, 0, 0, 128), 32, QFont::Normal, 1).toImage();
    int maxAlpha = 0;
    for (int y = 0; y < faded.height(); ++y)
        for (int x = 0; x < faded.width(); ++x) maxAlpha = std::max(maxAlpha, qAlpha(faded.pixel(x, y)));
    EXPECT_NEAR(maxAlpha, 128, 1);
    EXPECT_EQ(symbol(u"bolt", Qt::black, 10, QFont::Normal, 2).size(), QSize(20, 20));
}

TEST(PlainTextShown, SenderTextKeepsItsCharacters) {
    const QString texts[] = {QStringLiteral("<img src=x>"), QStringLiteral("&Quit"),
                             QStringLiteral("<b>bold</b> & <i>it</i>"), QStringLiteral("a  b"),
                             QStringLiteral("one\ntwo")};
    for (const QString& text : texts) {
        std::unique_ptr<QLabel> label(PlainText::label(text));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);

        QString tip = PlainText::tooltip(text);
        EXPECT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' ')), text) << tip.toStdString();
    }
    EXPECT_EQ(PlainText::tooltip(QString()), QString());

    EXPECT_EQ(PlainText::action(QStringLiteral("&Quit")), QStringLiteral("&&Quit"));
    EXPECT_EQ(PlainText::action(QStringLiteral("a\tb")), QStringLiteral("a b"));
    QMenu menu;
    QAction* action = menu.addAction(PlainText::action(QStringLiteral("&Quit")));
    EXPECT_TRUE(QKeySequence::mnemonic(action->text()).isEmpty());
    EXPECT_FALSE(QKeySequence::mnemonic(QStringLiteral("&Quit")).isEmpty());
}

TEST_F(Look, SoftButtonFaces) {
    const QColor tint = Color::ocean.resolve(false);
    // Plain, hovered and pressed: everything in the tint, darker.
    auto f = SoftButton::face(false, tint, true, true, true, false);
    EXPECT_EQ(f.label, tint);
    EXPECT_EQ(f.fill.rgb(), tint.rgb());
    EXPECT_NEAR(f.fill.alphaF(), 0.1, 1e-4);
    EXPECT_EQ(f.outline.rgb(), tint.rgb());
    EXPECT_NEAR(f.outline.alphaF(), 0.45, 1e-4);
    EXPECT_DOUBLE_EQ(f.brightness, -0.07);
    EXPECT_EQ(f.height, 28);

    // Plain at rest and plain hovered: hover shows by colour, never by brightness.
    f = SoftButton::face(false, tint, false, false, true, true);
    EXPECT_EQ(f.label, rgb(0xD4D4D4));
    EXPECT_EQ(f.fill, rgb(0x111111));
    EXPECT_EQ(f.outline, rgb(0x292929));
    EXPECT_DOUBLE_EQ(f.brightness, 0);
    EXPECT_DOUBLE_EQ(SoftButton::face(false, tint, true, false, true, false).brightness, 0);

    // Prominent ignores the tint; disabled keeps its colours and height.
    f = SoftButton::face(true, tint, false, false, false, false);
    EXPECT_EQ(f.label, rgb(0xFFFFFF));
    EXPECT_EQ(f.fill, rgb(0x475BD1));
    EXPECT_EQ(f.outline.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(f.outline.alphaF(), 0.16, 1e-4);
    EXPECT_DOUBLE_EQ(f.opacity, 0.45);
    EXPECT_EQ(f.height, 32);
    f = SoftButton::face(true, tint, false, false, true, true);
    EXPECT_EQ(f.label, rgb(0x0A0A0A));
    EXPECT_EQ(f.fill, rgb(0xF2F2F2));
    EXPECT_DOUBLE_EQ(f.opacity, 1.0);
    EXPECT_DOUBLE_EQ(SoftButton::face(true, tint, true, false, true, false).brightness, 0.06);
    EXPECT_DOUBLE_EQ(SoftButton::face(true, tint, true, true, true, false).brightness, -0.07);
}

TEST_F(Look, SoftButtonSizeHoverAndClick) {
    for (const QString& label : {QString(), QStringLiteral("OK"), QStringLiteral("A much longer label here")}) {
        SoftButton plain(label, false, Color::controlAccent);
        SoftButton prominent(label, true, Color::controlAccent);
        EXPECT_EQ(plain.sizeHint().height(), 28);
        EXPECT_EQ(prominent.sizeHint().height(), 32);
        int text =
            static_cast<int>(std::ceil(QFontMetricsF(Font::system(12, QFont::DemiBold)).horizontalAdvance(label)));
        EXPECT_NEAR(plain.sizeHint().width(), 24 + text, 1);
    }
    SoftButton button(QStringLiteral("&Quit"), false, Color::ocean);
    EXPECT_EQ(button.label(), QStringLiteral("&Quit"));
    EXPECT_TRUE(button.shortcut().isEmpty());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.hovering());

    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));  // the corner counts
    EXPECT_EQ(clicked.count(), 1);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(Look, SmallControlsKeepTheirSizes) {
    Brand brand;
    int word = static_cast<int>(
        std::ceil(QFontMetricsF(Font::system(15, QFont::DemiBold)).horizontalAdvance(QStringLiteral("Tallowick"))));
    EXPECT_NEAR(brand.sizeHint().width(), 26 + 8 + word, 1);
    EXPECT_EQ(brand.minimumSizeHint(), brand.sizeHint());
    EXPECT_EQ(brand.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    LiveDot dot(Color::good);
    EXPECT_EQ(dot.sizeHint(), QSize(15, 15));
    EXPECT_EQ(dot.minimumSize(), QSize(15, 15));

    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* rule = new Rule;
    layout->addWidget(rule);
    holder.resize(300, 100);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_EQ(rule->height(), 1);
    EXPECT_GT(rule->width(), 250);
}

TEST_F(Look, MethodLabelCutsAndSizes) {
    MethodLabel small(named(Kind::request, "PROPFINDALL /x"), false);
    EXPECT_EQ(small.text(), QStringLiteral("PROPFINDA"));
    MethodLabel job(named(Kind::job, "App\\Jobs\\SendInvoice"), true);
    EXPECT_EQ(job.text(), QStringLiteral("JOB"));

    QFontMetricsF largeMetrics(MethodLabel::font(true));
    QSizeF large = MethodLabel::size(QStringLiteral("GET"), true);
    EXPECT_NEAR(large.width(), largeMetrics.horizontalAdvance(QStringLiteral("GET")) + 18, 1);
    EXPECT_NEAR(large.height(), largeMetrics.height() + 10, 1);
    QFontMetricsF smallMetrics(MethodLabel::font(false));
    QSizeF compact = MethodLabel::size(QStringLiteral("GET"), false);
    EXPECT_NEAR(compact.width(), smallMetrics.horizontalAdvance(QStringLiteral("GET")) + 12, 1);
    EXPECT_TRUE(MethodLabel::font(true).bold());
    EXPECT_EQ(MethodLabel::font(true).pixelSize(), 13);
}

TEST(TextStyles, SizesAndWeights) {
    EXPECT_EQ(Font::body().pixelSize(), 13);
    EXPECT_EQ(Font::callout().pixelSize(), 12);
    EXPECT_EQ(Font::headline().pixelSize(), 13);
    EXPECT_EQ(Font::headline().weight(), QFont::DemiBold);
    EXPECT_EQ(Font::title3().pixelSize(), 15);
    EXPECT_EQ(Font::caption().pixelSize(), 10);
    QFontInfo fractional(Font::monospaced(10.5, QFont::Bold));
    EXPECT_NEAR(fractional.pixelSize(), 10.5, 1.0);
}

// Renders every control in both schemes for people to look at.
TEST_F(Look, ControlsShot) {
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QWidget panel;
        panel.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&panel);
        auto* top = new QHBoxLayout;
        top->addWidget(new Brand);
        top->addStretch();
        top->addWidget(new LiveDot(Color::good));
        top->addWidget(new LiveDot(Color::failure));
        column->addLayout(top);
        column->addWidget(new Rule);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(new SoftButton(QStringLiteral("Resume"), false, Color::controlAccent));
        auto* hovered = new SoftButton(QStringLiteral("Investigate"), false, Color::ocean);
        hovered->setSymbol(QStringLiteral("waveform.path.ecg"));
        buttons->addWidget(hovered);
        auto* connect = new SoftButton(QStringLiteral("Connect app"), true, Color::controlAccent);
        connect->setSymbol(QStringLiteral("plus"));
        buttons->addWidget(connect);
        auto* disabled = new SoftButton(QStringLiteral("Disabled"), true, Color::controlAccent);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        buttons->addStretch();
        column->addLayout(buttons);
        auto* badges = new QHBoxLayout;
        for (const char* name : {"GET /", "POST /", "DELETE /", "PATCH /", "inspire", "PROPFINDALL /"})
            badges->addWidget(new MethodLabel(named(Kind::request, name), false));
        badges->addWidget(new MethodLabel(named(Kind::job, "App\\Jobs\\SendInvoice"), true));
        badges->addStretch();
        column->addLayout(badges);
        column->addWidget(PlainText::label(QStringLiteral("<img src=x> &Quit")));
        panel.resize(560, 180);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
        QApplication::sendEvent(hovered, &enter);
        QImage shot = panel.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_EQ(shot.pixelColor(2, 2).rgb(), rgb(dark ? 0x090909 : 0xF3F5FA).rgb());
        EXPECT_TRUE(
            shot.save(shots() + (dark ? QStringLiteral("/controls-dark.png") : QStringLiteral("/controls-light.png"))));
    }
}

// A help text keeps its own lines in the tooltip the desktop shows: one line stays one
// line however narrow the tooltip would like to be, two lines stay two.
TEST(PlainTextShown, TooltipsKeepTheirLines) {
    struct Case {
        QString text;
        int lines;
    };
    const Case cases[] = {
        {QStringLiteral("121 ms"), 1},
        {QStringLiteral("Pin or unpin the comparison baseline"), 1},
        {QStringLiteral("GET /orders/{order}/items · 182 ms\nThe bar compares duration with the longest visible "
                        "request."),
         2},
        {QStringLiteral("<b>not bold</b>  and two spaces"), 1},
    };
    QWidget anchor;
    anchor.resize(200, 40);
    anchor.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), PlainText::tooltip(c.text), &anchor);
        QLabel* tip = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                tip = qobject_cast<QLabel*>(widget);
        ASSERT_NE(tip, nullptr);
        const QFontMetricsF metrics(tip->font());
        const QMargins margins = tip->contentsMargins();
        const double inner = tip->height() - margins.top() - margins.bottom() - 2 * tip->margin();
        EXPECT_EQ(int(std::lround(inner / metrics.lineSpacing())), c.lines) << "tooltip height " << tip->height();
        tip->grab().save(shots() + QStringLiteral("/tooltip-%1-lines-%2.png").arg(c.lines).arg(&c - cases));
        QToolTip::hideText();
        QApplication::processEvents();
    }
}

// Texts with digits of equal width are set in the system font, whose digits share one
// advance here (DejaVu Sans, installed by the set-up script), so columns of durations line
// up without the fixed-pitch font's look.
TEST(Fonts, DigitsOfEqualWidthAreTheSystemFont) {
    const QFont general = Font::system(13);
    ASSERT_TRUE(Font::equalDigits(general)) << general.family().toStdString() << " draws proportional digits";
    for (double size : {11.0, 11.5, 12.0, 13.0, 17.0, 23.0, 32.0})
        for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
            SCOPED_TRACE(size);
            const QFont digits = Font::digits(size, weight);
            EXPECT_EQ(QFontInfo(digits).family(), QFontInfo(Font::system(size, weight)).family());
            EXPECT_TRUE(Font::equalDigits(digits));
        }
}
