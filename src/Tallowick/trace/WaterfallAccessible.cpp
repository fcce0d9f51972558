// The waterfall's rows for assistive technology: the row list is a list whose items are
// the rows, each named by its application, kind, operation and time, the active one
// marked selected.
#include "trace/AccessibleRows.hpp"
#include "trace/Waterfall.hpp"

namespace {

struct WaterfallRows {
    using View = Waterfall;

    static QString text(const Waterfall& view, std::size_t row, QAccessible::Text t) {
        if (t != QAccessible::Name) return {};
        return view.accessibleLabel(row);
    }
    static std::pair<bool, bool> marks(const Waterfall& view, std::size_t row) {
        const Lane lane = view.lane(row);
        return {lane.selected, lane.focused};
    }
    static std::optional<std::size_t> focusedRow(const Waterfall& view) {
        if (!view.focused()) return std::nullopt;
        return view.indexOf(view.selected());
    }
    // Named by the tab that shows it: the same rows in tree order, or ranked.
    static QString listName(const Waterfall& view) {
        return view.ranking() ? QStringLiteral("Self time") : QStringLiteral("Waterfall");
    }
};

}  // namespace

void Waterfall::installAccessibility() { AccessibleRows::install<WaterfallRows>(); }
