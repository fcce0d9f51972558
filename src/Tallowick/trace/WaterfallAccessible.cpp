// The waterfall's rows for assistive technology: the row list is a list whose items are
// the rows, each named by its application, kind, operation and time, the active one
// marked selected. Rows are painted, not widgets, so their interfaces are made here on
// demand and dropped whenever the rows are rebuilt.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <unordered_map>

#include "trace/Waterfall.hpp"

namespace {

class RowItem : public QAccessibleInterface {
public:
    RowItem(Waterfall* owner, std::size_t row, std::uint64_t generation)
        : owner_(owner), row_(row), generation_(generation) {}

    bool isValid() const override {
        return owner_ && owner_->generation() == generation_ && row_ < owner_->rows().size();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return owner_ ? QAccessible::queryAccessibleInterface(owner_->viewport()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) return {};
        return owner_->accessibleLabel(row_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = owner_->rowRect(row_).toAlignedRect();
        return QRect(owner_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        const Lane lane = owner_->lane(row_);
        state.selected = lane.selected;
        state.focused = lane.selected && lane.focused;
        const QRectF rect = owner_->rowRect(row_);
        state.invisible = rect.bottom() < 0 || rect.top() > owner_->viewport()->height();
        state.offscreen = state.invisible;
        return state;
    }

private:
    QPointer<Waterfall> owner_;
    std::size_t row_;
    std::uint64_t generation_;
};

class RowList : public QAccessibleWidget {
public:
    RowList(QWidget* viewport, Waterfall* owner) : QAccessibleWidget(viewport, QAccessible::List), owner_(owner) {}
    ~RowList() override { drop(); }

    int childCount() const override { return owner_ ? static_cast<int>(owner_->rows().size()) : 0; }
    QAccessibleInterface* child(int index) const override {
        if (!owner_ || index < 0 || static_cast<std::size_t>(index) >= owner_->rows().size()) return nullptr;
        if (generation_ != owner_->generation()) {
            drop();
            generation_ = owner_->generation();
        }
        const auto row = static_cast<std::size_t>(index);
        auto found = items_.find(row);
        if (found == items_.end()) {
            const auto id = QAccessible::registerAccessibleInterface(new RowItem(owner_, row, generation_));
            found = items_.emplace(row, id).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [row, id] : items_)
            if (QAccessible::accessibleInterface(id) == child) return static_cast<int>(row);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!owner_) return nullptr;
        const auto row = owner_->rowAt(owner_->viewport()->mapFromGlobal(QPoint(x, y)));
        return row ? child(static_cast<int>(*row)) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!owner_ || !owner_->focused()) return nullptr;
        const auto row = owner_->indexOf(owner_->selected());
        return row ? child(static_cast<int>(*row)) : nullptr;
    }

private:
    void drop() const {
        for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
        items_.clear();
    }

    QPointer<Waterfall> owner_;
    mutable std::unordered_map<std::size_t, QAccessible::Id> items_;
    mutable std::uint64_t generation_ = 0;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* owner = qobject_cast<Waterfall*>(widget->parentWidget()); owner && owner->viewport() == widget)
        return new RowList(widget, owner);
    return nullptr;
}

}  // namespace

void Waterfall::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
