// The request rows for assistive technology: the list's viewport is a list whose items
// are the rows, each named by its route and duration, the selected one marked so, and
// each pressable like the button it stands for.
#include "trace/AccessibleRows.hpp"
#include "trace/Requests.hpp"

namespace {

struct RequestRows {
    using View = RequestView;

    static QString text(const RequestView& view, std::size_t row, QAccessible::Text t) {
        const TraceCore::Trace& trace = view.rows()[row];
        switch (t) {
        case QAccessible::Name: return RequestRow::accessibleName(trace);
        case QAccessible::Description: {
            QString text =
                RequestRow::appChain(trace) + QStringLiteral(", ") + RequestRow::timeOfDay(trace.root().start);
            if (trace.failed()) text += QStringLiteral(", failed");
            return text;
        }
        case QAccessible::Help: return RequestRow::helpText(trace);
        default: return {};
        }
    }
    static std::pair<bool, bool> marks(const RequestView& view, std::size_t row) {
        const RequestRow shown = view.row(row);
        return {shown.selected, shown.focused};
    }
    static std::optional<std::size_t> focusedRow(const RequestView& view) {
        if (!view.hasFocus() || !view.selectedId()) return std::nullopt;
        return view.indexOf(*view.selectedId());
    }
    static QString listName(const RequestView&) { return QStringLiteral("Requests"); }
    static void press(RequestView& view, std::size_t row) { view.activate(row); }
};

}  // namespace

void RequestView::installAccessibility() {
    AccessibleRows::install<RequestRows, AccessibleRows::PressableRow<RequestRows>>();
}
