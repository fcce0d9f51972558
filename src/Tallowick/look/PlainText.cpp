#include "look/PlainText.hpp"

#include <QLabel>
#include <QWidget>

QLabel* PlainText::label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    apply(label);
    label->setText(text);
    return label;
}

void PlainText::apply(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
}

QString PlainText::tooltip(const QString& text) {
    if (text.isEmpty()) return {};
    // Tooltips guess rich text from the content; an escaped paragraph is always rich, so
    // every character shows as it is, runs of spaces and line breaks included. "pre", not
    // "pre-wrap": a rich tooltip is word-wrapped to a narrow box, and a help text keeps
    // the lines it was written with.
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void PlainText::help(QWidget& widget, const QString& text) {
    const QString tip = tooltip(text);
    if (widget.toolTip() != tip) widget.setToolTip(tip);
    if (widget.accessibleDescription() != text) widget.setAccessibleDescription(text);
}

QString PlainText::action(const QString& text) {
    QString shown = text;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // A tab in a menu text starts the shortcut column.
    shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return shown;
}

QString PlainText::isolated(const QString& text) {
    if (text.isEmpty()) return text;
    return QChar(0x2068) + text + QChar(0x2069);
}
