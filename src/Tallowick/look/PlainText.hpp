#pragma once
// Text from senders (application, route, query, branch names) must be shown as plain
// text: QPainter::drawText is plain already; for widgets use PlainText below.
#include <QString>
#include <string_view>

class QLabel;
class QWidget;

namespace PlainText {

// A label that never interprets its text as rich text.
QLabel* label(const QString& text, QWidget* parent = nullptr);
void apply(QLabel* label);
// A tooltip that shows the text's characters as they are ("<img src=x>" included).
QString tooltip(const QString& text);
// Gives `widget` the help text: as its tooltip, and as it is for assistive technology,
// which would otherwise read the tooltip's markup out. An empty text takes both away.
void help(QWidget& widget, const QString& text);
// A menu, action, tab or button text whose "&" are shown, not taken as mnemonics.
QString action(const QString& text);
// Sender text between a first-strong isolate (U+2068) and its pop (U+2069): its own
// direction follows its first strong letter, and an override or embedding inside it
// (U+202E) ends with it instead of reordering the text composed after it.
QString isolated(const QString& text);

}  // namespace PlainText

// UTF-8 from the core or the shell as QString.
inline QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A sender's UTF-8 text, isolated for composing with other text (PlainText::isolated).
inline QString senderText(std::string_view utf8) { return PlainText::isolated(qtext(utf8)); }
