#pragma once
// Painted rows for assistive technology: a scroll area's viewport becomes a list whose
// items are its rows. Rows are painted, not widgets, so their interfaces are made on
// demand and dropped whenever the view's generation moves on (its rows were replaced).
//
// A view of rows derives from PaintedRows (its rows' count, generation, rectangles, hit testing).
// What differs between views comes from a traits type `Rows`:
//
//     using View = …;
//     static QString text(const View&, std::size_t row, QAccessible::Text);
//     static std::pair<bool, bool> marks(const View&, std::size_t row);  // selected, focused
//     static std::optional<std::size_t> focusedRow(const View&);          // none without focus
//     static QString listName(const View&);                               // the list's name
//
// Rows that do something when pressed use PressableRow, which adds the press action and
// needs `static void press(View&, std::size_t row)`.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

namespace AccessibleRows {

template <class Rows>
class Row : public QAccessibleInterface {
public:
    using View = typename Rows::View;

    Row(View* owner, std::size_t row, std::uint64_t generation) : owner_(owner), row_(row), generation_(generation) {}

    bool isValid() const override { return owner_ && owner_->generation() == generation_ && row_ < owner_->rowCount(); }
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
        if (!isValid()) return {};
        return Rows::text(*owner_, row_, t);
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
        const auto [selected, focused] = Rows::marks(*owner_, row_);
        state.selected = selected;
        state.focused = selected && focused;
        const QRectF rect = owner_->rowRect(row_);
        state.invisible = rect.bottom() < 0 || rect.top() > owner_->viewport()->height();
        state.offscreen = state.invisible;
        return state;
    }

protected:
    QPointer<View> owner_;
    std::size_t row_;
    std::uint64_t generation_;
};

// A row that stands for a button: pressing it does what a click on the row does.
template <class Rows>
class PressableRow : public Row<Rows>, public QAccessibleActionInterface {
public:
    using Row<Rows>::Row;

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && this->isValid()) Rows::press(*this->owner_, this->row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// The viewport as a list of rows.
template <class Rows, class Item>
class List : public QAccessibleWidget {
public:
    using View = typename Rows::View;

    List(QWidget* viewport, View* owner) : QAccessibleWidget(viewport, QAccessible::List), owner_(owner) {}
    ~List() override { drop(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && owner_) {
            const QString name = Rows::listName(*owner_);
            if (!name.isEmpty()) return name;
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return owner_ ? static_cast<int>(owner_->rowCount()) : 0; }
    QAccessibleInterface* child(int index) const override {
        if (!owner_ || index < 0 || static_cast<std::size_t>(index) >= owner_->rowCount()) return nullptr;
        if (generation_ != owner_->generation()) {
            drop();
            generation_ = owner_->generation();
        }
        const auto row = static_cast<std::size_t>(index);
        auto found = items_.find(row);
        if (found == items_.end()) {
            const auto id = QAccessible::registerAccessibleInterface(new Item(owner_, row, generation_));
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
        if (!owner_) return nullptr;
        const std::optional<std::size_t> row = Rows::focusedRow(*owner_);
        return row ? child(static_cast<int>(*row)) : nullptr;
    }

private:
    void drop() const {
        for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
        items_.clear();
    }

    QPointer<View> owner_;
    mutable std::unordered_map<std::size_t, QAccessible::Id> items_;
    mutable std::uint64_t generation_ = 0;
};

// Installs, once, the factory that gives every viewport of a Rows::View its list.
template <class Rows, class Item = Row<Rows>>
void install() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget) return nullptr;
            using View = typename Rows::View;
            if (auto* owner = qobject_cast<View*>(widget->parentWidget()); owner && owner->viewport() == widget)
                return new List<Rows, Item>(widget, owner);
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

}  // namespace AccessibleRows
