// The request rows for assistive technology: the list's viewport is a list whose items
// are the rows, each named by its route and duration, the selected one marked so, and
// each pressable like the button it stands for. Rows are painted, not widgets, so their
// interfaces are made on demand and dropped whenever the rows are replaced.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <unordered_map>

#include "trace/Requests.hpp"

namespace {

class RowItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowItem(RequestView* owner, std::size_t row, std::uint64_t generation)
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
        if (!isValid()) return {};
        const TraceCore::Trace& trace = owner_->rows()[row_];
        switch (t) {
        case QAccessible::Name: return RequestRow::accessibleName(trace);
        case QAccessible::Description: {
            QString text = RequestRow::appChain(trace) + QStringLiteral(", ") + RequestRow::timeOfDay(trace.root().start);
            if (trace.failed()) text += QStringLiteral(", failed");
            return text;
        }
        case QAccessible::Help: return RequestRow::helpText(trace);
        default: return {};
        }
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
        const RequestRow row = owner_->row(row_);
        state.selectable = true;
        state.focusable = true;
        state.selected = row.selected;
        state.focused = row.selected && row.focused;
        const QRectF rect = owner_->rowRect(row_);
        state.invisible = rect.bottom() < 0 || rect.top() > owner_->viewport()->height();
        state.offscreen = state.invisible;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) owner_->activate(row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<RequestView> owner_;
    std::size_t row_;
    std::uint64_t generation_;
};

class RowList : public QAccessibleWidget {
public:
    RowList(QWidget* viewport, RequestView* owner) : QAccessibleWidget(viewport, QAccessible::List), owner_(owner) {}
    ~RowList() override { drop(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Requests");
        return QAccessibleWidget::text(t);
    }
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
        if (!owner_ || !owner_->hasFocus()) return nullptr;
        const auto row = owner_->indexOf(owner_->selectedId());
        return row ? child(static_cast<int>(*row)) : nullptr;
    }

private:
    void drop() const {
        for (const auto& [row, id] : items_) QAccessible::deleteAccessibleInterface(id);
        items_.clear();
    }

    QPointer<RequestView> owner_;
    mutable std::unordered_map<std::size_t, QAccessible::Id> items_;
    mutable std::uint64_t generation_ = 0;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* owner = qobject_cast<RequestView*>(widget->parentWidget()); owner && owner->viewport() == widget)
        return new RowList(widget, owner);
    return nullptr;
}

}  // namespace

void RequestView::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
