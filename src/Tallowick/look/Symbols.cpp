// Symbol images: the views name icons by the platform symbol names they were designed
// with; each name stands for one picture of Tabler Icons (MIT, resources/icons/LICENSE),
// drawn black from its SVG and tinted by compositing.
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"

namespace {

struct Entry {
    const char* name;
    const char* file;       // below :/icons/, without ".svg"
    int rotation = 0;       // degrees clockwise
    bool enclosed = false;  // drawn smaller inside a circle
};

// clang-format off
constexpr Entry table[] = {
    // span kinds
    {"square.stack.3d.up", "outline/stack-2"},
    {"arrow.up.right", "outline/arrow-up-right"},
    {"cylinder.split.1x2", "outline/database"},
    {"bolt", "outline/bolt"},
    {"archivebox", "outline/archive"},
    {"square.stack", "outline/stack"},
    {"shippingbox", "outline/package"},
    {"square.3.layers.3d", "outline/stack-3"},
    {"bolt.horizontal", "outline/bolt", 90},
    {"rectangle.on.rectangle", "outline/box-multiple"},
    {"bolt.circle", "outline/bolt", 0, true},
    // pages and tabs
    {"chart.xyaxis.line", "outline/chart-line"},
    {"chart.bar.xaxis", "outline/chart-bar"},
    {"exclamationmark.triangle", "outline/alert-triangle"},
    {"rectangle.split.2x1", "outline/layout-columns"},
    {"cylinder", "outline/database"},
    {"point.3.connected.trianglepath.dotted", "outline/affiliate"},
    {"list.number", "outline/list-numbers"},
    {"point.topleft.down.to.point.bottomright.curvepath", "outline/route"},
    // window, toolbar, menus and rows
    {"scope", "outline/focus-2"},
    {"pin", "outline/pin"},
    {"pin.fill", "filled/pin"},
    {"waveform.path.ecg", "outline/activity"},
    {"pause.circle", "outline/circle-pause"},
    {"pause.fill", "filled/player-pause"},
    {"play.fill", "filled/player-play"},
    {"square.and.arrow.up", "outline/share-2"},
    {"checkmark", "outline/check"},
    {"plus", "outline/plus"},
    {"sidebar.left", "outline/layout-sidebar"},
    {"doc.on.doc", "outline/files"},
    {"magnifyingglass", "outline/search"},
    {"xmark.circle.fill", "filled/circle-x"},
    {"arrow.right", "outline/arrow-right"},
    {"arrow.up.to.line", "outline/arrow-bar-to-up"},
    {"trash", "outline/trash"},
    {"chevron.down", "outline/chevron-down"},
    {"chevron.right", "outline/chevron-right"},
    {"gearshape", "outline/settings"},
    {"arrow.triangle.branch", "outline/git-branch"},
    {"exclamationmark.triangle.fill", "filled/alert-triangle"},
    {"exclamationmark.circle.fill", "filled/alert-circle"},
    {"xmark.octagon.fill", "filled/octagon-x"},
    {"checkmark.circle", "outline/circle-check"},
    {"checkmark.circle.fill", "filled/circle-check"},
    {"arrowtriangle.right.fill", "filled/caret-right"},
    {"info.circle", "outline/info-circle"},
    {"sparkles", "outline/sparkles"},
    {"folder", "outline/folder"},
    {"folder.badge.plus", "outline/folder-plus"},
    {"terminal", "outline/terminal-2"},
    {"lock", "outline/lock"},
    {"tray.2", "outline/inbox"},
};
// clang-format on

constexpr Entry placeholder{"", "outline/question-mark"};
constexpr const char* enclosure = "outline/circle";
constexpr double enclosedScale = 0.58;

const Entry& entry(QStringView name) {
    for (const Entry& e : table)
        if (name == QLatin1String(e.name)) return e;
    return placeholder;
}

// Stroke width in the icons' 24-unit box, by font weight.
double strokeWidth(QFont::Weight weight) {
    if (weight <= QFont::Light) return 1.5;
    if (weight < QFont::Medium) return 1.75;
    if (weight < QFont::DemiBold) return 2.0;
    if (weight < QFont::Bold) return 2.25;
    return 2.5;
}

std::shared_ptr<QSvgRenderer> renderer(const char* file, double stroke) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    QString key = QLatin1String(file) + QLatin1Char('@') + QString::number(stroke);
    if (auto found = cache.constFind(key); found != cache.constEnd()) return found.value();
    QFile source(QStringLiteral(":/icons/") + QLatin1String(file) + QStringLiteral(".svg"));
    QByteArray svg;
    if (source.open(QIODevice::ReadOnly)) svg = source.readAll();
    svg.replace("currentColor", "#000000");
    svg.replace("stroke-width=\"2\"", "stroke-width=\"" + QByteArray::number(stroke) + "\"");
    auto loaded = std::make_shared<QSvgRenderer>(svg);
    cache.insert(key, loaded);
    return loaded;
}

void render(QPainter& painter, const Entry& e, const QRectF& box, double stroke) {
    painter.save();
    QPointF centre = box.center();
    painter.translate(centre);
    painter.rotate(e.rotation);
    painter.translate(-centre);
    if (e.enclosed) {
        renderer(enclosure, stroke)->render(&painter, box);
        QRectF inner(0, 0, box.width() * enclosedScale, box.height() * enclosedScale);
        inner.moveCenter(centre);
        // Keep the inner strokes as thick as the circle's once scaled down.
        renderer(e.file, stroke / enclosedScale)->render(&painter, inner);
    } else {
        renderer(e.file, stroke)->render(&painter, box);
    }
    painter.restore();
}

}  // namespace

double symbolSize(double fontSize) noexcept {
    // The icons fill about 5/6 of their box, so a box a little above the font size gives
    // a picture about as tall as the font's capitals and ascenders.
    return std::round(fontSize * 1.2);
}

QPixmap symbol(QStringView name, const QColor& colour, double size, QFont::Weight weight, double devicePixelRatio) {
    if (devicePixelRatio <= 0)
        devicePixelRatio = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                               ? qGuiApp->devicePixelRatio()
                               : 1.0;
    size = std::max(1.0, size);
    const Entry& e = entry(name);
    QString key = QStringLiteral("symbol:%1:%2:%3:%4:%5")
                      .arg(QLatin1String(e.file))
                      .arg(name.toString())
                      .arg(colour.rgba(), 8, 16)
                      .arg(size * devicePixelRatio)
                      .arg(static_cast<int>(weight));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;

    int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        render(painter, e, QRectF(0, 0, side, side), strokeWidth(weight));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap symbol(TraceCore::Kind kind, const QColor& colour, double size, QFont::Weight weight, double devicePixelRatio) {
    return symbol(qtext(kindSymbol(kind)), colour, size, weight, devicePixelRatio);
}

QIcon symbolIcon(QStringView name, const QColor& colour, double size, QFont::Weight weight) {
    QIcon icon;
    for (double ratio : {1.0, 2.0}) icon.addPixmap(symbol(name, colour, size, weight, ratio));
    return icon;
}

void drawSymbol(QPainter& painter, const QRectF& box, QStringView name, const QColor& colour, QFont::Weight weight) {
    double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap = symbol(name, colour, side, weight, ratio);
    QRectF target(0, 0, side, side);
    target.moveCenter(box.center());
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

QStringList symbolNames() {
    QStringList names;
    for (const Entry& e : table) names << QLatin1String(e.name);
    return names;
}

bool hasSymbol(QStringView name) { return &entry(name) != &placeholder; }
