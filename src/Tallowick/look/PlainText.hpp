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
// A menu, action, tab or button text whose "&" are shown, not taken as mnemonics.
QString action(const QString& text);

}  // namespace PlainText

// UTF-8 from the core or the shell as QString.
inline QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
