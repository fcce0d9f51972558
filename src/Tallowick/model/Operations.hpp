#pragma once
// Which operations the Queries, HTTP and Queues pages list, and in what order.
#include <QString>
#include <string>
#include <vector>

#include "TraceCore/Span.hpp"
#include "model/Records.hpp"
#include "shell/Navigation.hpp"

namespace Operations {

// The kind a page lists: HTTP calls, queued jobs, or queries for any other page.
TraceCore::Kind kindOf(Page page) noexcept;

// The records of the kind that contain the typed text, sorted stably: slowest by
// duration, longest first; latest by start, latest first. Equal keys keep the
// records' order (traces as listed, then steps in trace order).
std::vector<Record> select(const Records& records, TraceCore::Kind kind, const QString& search, Order order);
void sortByDuration(std::vector<Record>& records);
// The text the filter looks in: name, route, app, destination, queue and connection, one
// space between each, an absent part empty.
std::string searchText(const Record& record);
// The same into `text`, reusing its room.
void writeSearchText(std::string& text, const Record& record);

// The bar scale: the longest duration listed, or 1 µs when that is below 1 or there is
// none.
double longest(const std::vector<Record>& records);

}  // namespace Operations
