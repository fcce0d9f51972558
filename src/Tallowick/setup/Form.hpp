#pragma once
// What a grouped settings form is built from: a titled section whose rows sit on one rounded
// panel with hairlines between them, a caption in the quiet text colour, and a one-line
// text that gives up its middle when space runs short.
#include <QLabel>
#include <QString>
#include <QWidget>

class QVBoxLayout;

// A rounded panel in Color::raised holding rows top to bottom, a hairline between each two.
class FormGroup : public QWidget {
    Q_OBJECT
public:
    explicit FormGroup(QWidget* parent = nullptr);

    // The row becomes a child of the group; rows are told apart by their place.
    void addRow(QWidget* row);
    // A row of its own that lays out `content` with the form's row margins.
    QWidget* addRow(QLayout* content);
    void insertRow(int index, QWidget* row);
    int rowCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_ = nullptr;
};

// A section: its title as header over one group.
class FormSection : public QWidget {
    Q_OBJECT
public:
    FormSection(const QString& title, QWidget* parent = nullptr);
    QString title() const;
    FormGroup* group() const noexcept { return group_; }

private:
    QLabel* header_ = nullptr;
    FormGroup* group_ = nullptr;
};

// Wrapped plain text in the callout font and the quiet text colour, following the scheme.
QLabel* formCaption(const QString& text, QWidget* parent = nullptr);
// A plain-text label whose text colour is a palette colour, kept across scheme changes.
void tintLabel(QLabel* label, bool quiet);

// One line of plain text cut in the middle to the width it gets; the whole text is its
// tooltip and its accessible name.
class MiddleElided : public QWidget {
    Q_OBJECT
public:
    explicit MiddleElided(const QString& text = QString(), QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // What a width of `width` pixels shows.
    QString shown(int width) const;
    QString shown() const { return shown(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};
