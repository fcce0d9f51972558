/*
 * Stacks a symbol, a title, an optional description and a row of buttons between two equal
 * stretches, which keep the block vertically centred. Texts are fixed at construction, while
 * colours are applied apart from them, once at the end of the constructor and again whenever the
 * appearance changes.
 */
#include "window/ContentUnavailable.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {
constexpr double symbolSide = 44;
}

ContentUnavailable::ContentUnavailable(const QString& symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);

    image_ = new QLabel(this);
    image_->setAlignment(Qt::AlignCenter);
    outer->addWidget(image_, 0, Qt::AlignHCenter);
    outer->addSpacing(14);

    title_ = PlainText::label(title, this);
    title_->setFont(Font::system(19, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    outer->addWidget(title_);

    description_ = PlainText::label(description, this);
    description_->setFont(Font::body());
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    // The label exists even without text, so description() can read it; hiding it and dropping the
    // gap of 6 leaves no hole above the buttons.
    description_->setVisible(!description.isEmpty());
    outer->addSpacing(description.isEmpty() ? 0 : 6);
    outer->addWidget(description_);

    outer->addSpacing(16);
    row_ = new QHBoxLayout;
    row_->setSpacing(10);
    outer->addLayout(row_);
    outer->addStretch(1);

    setAccessibleName(title);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    applyColours();
}

// Keeps the buttons between one leading and one closing stretch, so they stay centred: after two
// calls the row holds stretch, first, second, stretch. takeAt hands the layout item to the caller,
// hence the delete.
void ContentUnavailable::addAction(QAbstractButton* button) {
    button->setParent(this);
    if (actions_.isEmpty()) row_->addStretch(1);
    else delete row_->takeAt(row_->count() - 1);  // the closing stretch moves after the new button
    row_->addWidget(button);
    row_->addStretch(1);
    actions_.append(button);
}

QString ContentUnavailable::title() const { return title_->text(); }

QString ContentUnavailable::description() const { return description_->text(); }

// The pixmap has its colour drawn in, so a new appearance needs a new pixmap and not just a new
// palette.
void ContentUnavailable::applyColours() {
    image_->setPixmap(symbol(symbol_, Color::muted.color(), symbolSide, QFont::Light));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, Color::titleInk.color());
    title_->setPalette(palette);
    palette.setColor(QPalette::WindowText, Color::muted.color());
    description_->setPalette(palette);
}
