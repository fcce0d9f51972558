#pragma once
// Where the user is in the main window: its pages, the request list's filter and the
// operation pages' order. Plain values, so that the derived data and the views that need
// no more than these do without the session.
#include <QString>
#include <QStringView>

#include <optional>

// The pages of the main window, in rail order; the raw value is also the title.
enum class Page { overview, traces, issues, compare, queries, http, queues, map };
inline constexpr Page allPages[] = {Page::overview, Page::traces, Page::issues, Page::compare,
                                    Page::queries,  Page::http,   Page::queues, Page::map};
QString rawValue(Page page);
// Exactly the eight raw values, case-sensitive.
std::optional<Page> pageFromRaw(QStringView text);

// The request list's order or filter; the raw value is also its display text.
enum class Filter { latest, slow, errors };
inline constexpr Filter allFilters[] = {Filter::latest, Filter::slow, Filter::errors};
QString rawValue(Filter filter);
// Exactly "Latest", "Slowest" and "Errors", case-sensitive.
std::optional<Filter> filterFromRaw(QStringView text);

// The operation pages' sort order, longest first or newest first; the raw value is also
// its display text.
enum class Order { slowest, latest };
inline constexpr Order allOrders[] = {Order::slowest, Order::latest};
QString rawValue(Order order);
