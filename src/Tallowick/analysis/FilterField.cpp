/*
 * Builds a fixed-size filter box from a painted symbol, a frameless line edit and a clear button,
 * laid out over a rounded face that the widget paints itself. The line edit holds the only copy of
 * the text. Typing and the clear button both update the button's visibility first and then emit
 * edited, while setText updates the field without emitting it.
 */
#include "analysis/FilterField.hpp"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/Picker.hpp"
#include "look/Pixels.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

using Pixels::up;

// The padding applies left and right, so the row inside has 210 - 2 * 9 = 192 to share.
constexpr double fieldWidth = 210;
constexpr double fieldPadding = 9;

class Glass : public QWidget {
public:
    explicit Glass(QWidget* parent) : QWidget(parent) { setFixedSize(up(symbolSize(13)), up(symbolSize(13))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawSymbol(painter, QRectF(rect()), u"magnifyingglass", Color::muted.color());
    }
};

}  // namespace

FilterField::FilterField(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    glass_ = new Glass(this);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(QStringLiteral("Filter"));
    edit_->setAccessibleName(QStringLiteral("Filter"));
    edit_->setFont(Font::body());
    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setAccessibleName(QStringLiteral("Clear"));
    clear_->setToolTip(QStringLiteral("Clear"));
    clear_->setCursor(Qt::ArrowCursor);
    // A click here takes no keyboard focus, so the user can go on typing in the line edit.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    clear_->setVisible(false);
    // Needs both edit_ and clear_ to exist, since it sets the icon of one and the palette of the
    // other.
    restyle();

    auto* row = new QHBoxLayout(this);
    const int pad = static_cast<int>(fieldPadding);
    // As tall as the pickers beside it, its line in the middle.
    row->setContentsMargins(pad, 0, pad, 0);
    row->setSpacing(6);
    row->addWidget(glass_);
    // The only stretching item: it takes up the button's space and gap while that is hidden.
    row->addWidget(edit_, 1);
    row->addWidget(clear_);
    setFixedSize(static_cast<int>(fieldWidth), Picker::height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // textEdited fires for user edits only, so text set from code does not come back as an edit.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        follow(text);
        emit edited(text);
    });
    connect(clear_, &QToolButton::clicked, this, [this] {
        // QLineEdit::clear() does not fire textEdited, so the two steps of the typing handler are
        // repeated here with an empty string.
        edit_->clear();
        follow(QString());
        emit edited(QString());
    });
}

QString FilterField::text() const { return edit_->text(); }

void FilterField::setText(const QString& text) {
    // Setting equal text again would move the cursor to the end and drop the selection and undo
    // history.
    if (text != edit_->text()) edit_->setText(text);
    follow(text);
}

// Only length counts: a single space already shows the button.
void FilterField::follow(const QString& text) { clear_->setVisible(!text.isEmpty()); }

QSize FilterField::sizeHint() const { return {static_cast<int>(fieldWidth), Picker::height}; }

void FilterField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::raised.color());
    painter.drawRoundedRect(QRectF(rect()), Picker::radius, Picker::radius);
}

void FilterField::changeEvent(QEvent* event) {
    // The icon and the line edit's palette hold colours fixed when they were set, so they must be
    // rebuilt; the face and the glass read theirs on each paint.
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void FilterField::restyle() {
    const double side = symbolSize(13);
    clear_->setIcon(symbolIcon(u"xmark.circle.fill", Color::muted.color(), side));
    clear_->setIconSize(QSize(up(side), up(side)));
    // The field shows through to the raised face.
    QPalette palette = edit_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Color::titleInk.color());
    palette.setColor(QPalette::PlaceholderText, Color::muted.color());
    edit_->setPalette(palette);
}
