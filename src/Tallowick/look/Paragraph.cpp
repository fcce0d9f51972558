/*
 * Shows plain text in a read-only text edit stripped of frame, scroll bars and background, so that
 * it sits in a page like a label. setContent fills the document and spaces its lines,
 * heightForWidth measures a copy of that document, and the layout uses the answer as the widget's
 * height. The ink lives in the palette, so changeEvent puts it back when a palette change replaces
 * it.
 */
#include "look/Paragraph.hpp"

#include <QEvent>
#include <QResizeEvent>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <memory>

#include "look/Color.hpp"

Paragraph::Paragraph(const QFont& font, double lineSpacing, bool selectable, QWidget* parent)
    : QTextEdit(parent), lineSpacing_(lineSpacing) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (!selectable) viewport()->setCursor(Qt::ArrowCursor);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // A document margin would indent the text and add to the height measured below.
    document()->setDocumentMargin(0);
    setFont(font);
    document()->setDefaultFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void Paragraph::setContent(const QString& content) {
    // Setting the same text again would drop the reader's selection and lay everything out anew.
    if (content == toPlainText()) return;
    setPlainText(content);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    // LineDistanceHeight adds to the line's own height: a spacing of 4 turns a 16 high line into
    // 20. It is a block format, so it has to be merged after setPlainText has made the blocks.
    block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(block);
    applyInk();
    // No real height is -1, so the next resize reports the new height to the layout.
    lastHeight_ = -1;
    updateGeometry();
}

void Paragraph::setInk(Ink ink) {
    ink_ = ink;
    applyInk();
}

void Paragraph::applyInk() {
    QPalette p = palette();
    const QColor colour = ink_ ? ink_->color() : p.color(QPalette::Text);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

int Paragraph::heightForWidth(int width) const {
    if (toPlainText().isEmpty()) return 0;
    // Measured on a copy, because a layout may ask about widths the widget doesn't have, and
    // setting them on the live document would rewrap the text on screen.
    const std::unique_ptr<QTextDocument> copy(document()->clone());
    // At least 1, since a negative text width tells the document not to wrap at all.
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    return static_cast<int>(std::ceil(copy->size().height())) + 2 * frameWidth();
}

QSize Paragraph::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 500;
    return {width, heightForWidth(width)};
}

QSize Paragraph::minimumSizeHint() const { return {0, 0}; }

void Paragraph::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int height = heightForWidth(width());
    // Reporting only a changed height keeps a resize from asking for another layout without end.
    if (height != lastHeight_) {
        lastHeight_ = height;
        updateGeometry();
    }
}

void Paragraph::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    // applyInk sets the palette, which brings control back here; comparing the colours ends that
    // loop after one round.
    if (event->type() == QEvent::PaletteChange && ink_ && palette().color(QPalette::Text) != ink_->color())
        applyInk();
}

void Paragraph::wheelEvent(QWheelEvent* event) { event->ignore(); }
