#include "setup/Form.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"

namespace {

constexpr double groupRadius = 8;
constexpr int rowPadding = 10;
constexpr int rowSide = 12;

}  // namespace

// ---- group ----------------------------------------------------------------------------

FormGroup::FormGroup(QWidget* parent) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(1);  // room for the hairline
}

void FormGroup::addRow(QWidget* row) { insertRow(rowCount(), row); }

QWidget* FormGroup::addRow(QLayout* content) {
    auto* row = new QWidget(this);
    content->setContentsMargins(rowSide, rowPadding, rowSide, rowPadding);
    row->setLayout(content);
    addRow(row);
    return row;
}

void FormGroup::insertRow(int index, QWidget* row) {
    row->setParent(this);
    rows_->insertWidget(index, row);
    update();
}

int FormGroup::rowCount() const { return rows_->count(); }

void FormGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(face, groupRadius, groupRadius);
    painter.fillPath(outline, Color::raised.color());
    painter.setPen(QPen(Color::rule.color(), 1));
    painter.drawPath(outline);

    // A hairline under every row that has a visible row after it, inset like the rows.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QWidget* above = nullptr;
    for (int i = 0; i < rows_->count(); ++i) {
        QWidget* row = rows_->itemAt(i)->widget();
        if (!row || row->isHidden()) continue;
        if (above) {
            const int y = above->geometry().bottom() + 1;
            painter.fillRect(QRect(rowSide, y, width() - 2 * rowSide, 1), Color::rule.color());
        }
        above = row;
    }
}

// ---- section --------------------------------------------------------------------------

FormSection::FormSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    header_ = PlainText::label(title, this);
    header_->setFont(Font::headline());
    header_->setContentsMargins(rowSide / 2, 0, 0, 0);
    tintLabel(header_, false);
    layout->addWidget(header_);
    group_ = new FormGroup(this);
    layout->addWidget(group_);
    setAccessibleName(title);
}

QString FormSection::title() const { return header_->text(); }

// ---- captions -------------------------------------------------------------------------

void tintLabel(QLabel* label, bool quiet) {
    auto apply = [label, quiet] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, (quiet ? Color::muted : Color::titleInk).color());
        label->setPalette(palette);
    };
    QObject::connect(&Appearance::shared(), &Appearance::changed, label, apply);
    apply();
}

QLabel* formCaption(const QString& text, QWidget* parent) {
    QLabel* label = PlainText::label(text, parent);
    label->setFont(Font::callout());
    label->setWordWrap(true);
    tintLabel(label, true);
    return label;
}

// ---- middle-elided text ---------------------------------------------------------------

MiddleElided::MiddleElided(const QString& text, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void MiddleElided::setText(const QString& text) {
    text_ = text;
    PlainText::help(*this, text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString MiddleElided::shown(int width) const {
    // Line breaks would make a second line; they show as spaces.
    QString line = text_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(font()).elidedText(line, Qt::ElideMiddle, width);
}

QSize MiddleElided::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize MiddleElided::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("m…m")), metrics.height()};
}

void MiddleElided::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown());
}
