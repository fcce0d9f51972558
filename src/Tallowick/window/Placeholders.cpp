#include "window/Placeholders.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "look/Style.hpp"

Placeholder::Placeholder(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = PlainText::label(title, this);
    label_->setFont(Font::title3());
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_, 1, Qt::AlignCenter);
    setAccessibleName(title);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    applyColours();
}

QString Placeholder::title() const { return label_->text(); }

void Placeholder::setTitle(const QString& title) {
    label_->setText(title);
    setAccessibleName(title);
}

void Placeholder::applyColours() {
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Color::muted.color());
    label_->setPalette(palette);
}

SheetPlaceholder::SheetPlaceholder(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    content_ = new Placeholder(title, this);
    layout->addWidget(content_, 1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
}

QString SheetPlaceholder::title() const { return content_->title(); }

void SheetPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}
