#pragma once
#include <QLabel>
#include <QString>
#include <QStringList>
#include <optional>

#include "look/Color.hpp"

// A label that never reads its text as rich text. With an elide mode it keeps its whole
// text, asks for the room of the whole text, and shows as much as it is given, shortening
// the middle (or the end); copying a selection copies what is shown.
class InkLabel : public QLabel {
    Q_OBJECT
public:
    explicit InkLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    QString fullText() const { return full_; }
    void setFullText(const QString& text);
    // None keeps the stock label's colour (the default text colour).
    void setInk(std::optional<Ink> ink);
    std::optional<Ink> ink() const noexcept { return ink_; }
    void setElide(Qt::TextElideMode mode);
    Qt::TextElideMode elide() const noexcept { return elide_; }
    void setSelectable(bool selectable);
    // A help text shown as it is.
    void setHelp(const QString& text);
    // Whether the shown text is shorter than the whole text.
    bool elided() const { return elide_ != Qt::ElideNone && text() != full_; }
    // Wrapped lines of even length, the fewest the width allows: no word left alone on
    // the last line where the lines before could give it company.
    void setBalanced(bool balanced);

    // `text` broken into the fewest lines that fit `width` in `font`, each as short as
    // that number of lines allows.
    static QStringList balancedLines(const QString& text, const QFont& font, double width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    void applyInk();
    double fullWidth() const;

    QString full_;
    mutable std::optional<double> fullWidth_;
    std::optional<Ink> ink_;
    Qt::TextElideMode elide_ = Qt::ElideNone;
    bool balanced_ = false;
};
