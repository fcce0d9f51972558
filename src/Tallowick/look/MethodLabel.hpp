#pragma once
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "TraceCore/Span.hpp"
#include "look/Color.hpp"

class QPainter;

// The method badge: the first nine characters of spanMethod in a bold monospaced font
// (10.5 / 13 pt) and spanMethodColor on that colour at 0.12. Never squeezed.
// Rows that paint themselves use the static size()/paint() instead of a widget.
class MethodLabel : public QWidget {
    Q_OBJECT
public:
    MethodLabel(const TraceCore::Span& span, bool large, QWidget* parent = nullptr);
    void setSpan(const TraceCore::Span& span);
    QString text() const { return text_; }
    bool large() const noexcept { return large_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont font(bool large);
    static QSizeF size(const TraceCore::Span& span, bool large);
    static QSizeF size(const QString& badgeText, bool large);
    // Paints the badge with its top-left corner at `at`; returns its rectangle.
    static QRectF paint(QPainter& painter, const QPointF& at, const TraceCore::Span& span, bool large);
    static QRectF paint(QPainter& painter, const QPointF& at, const QString& badgeText, Ink colour,
                        bool large);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Ink colour_;
    bool large_;
};
