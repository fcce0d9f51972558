#pragma once
#include <QFont>
#include <QString>
#include <QTextEdit>
#include <optional>

#include "look/Color.hpp"

// A paragraph of wrapped plain text with extra space between its lines, optionally
// selectable for copying; as tall as its text at the width it is given. Wheel turns go to
// the page around it.
class Paragraph : public QTextEdit {
    Q_OBJECT
public:
    Paragraph(const QFont& font, double lineSpacing, bool selectable, QWidget* parent = nullptr);

    QString content() const { return toPlainText(); }
    void setContent(const QString& text);
    void setInk(Ink ink);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyInk();

    double lineSpacing_;
    std::optional<Ink> ink_;
    int lastHeight_ = -1;
};
