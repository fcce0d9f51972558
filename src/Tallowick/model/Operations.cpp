#include "model/Operations.hpp"

#include <algorithm>

#include "model/TextFilter.hpp"

using TraceCore::Kind;

namespace {

template <class Optional>
void append(std::string& text, const Optional& part) {
    text.push_back(' ');
    if (part) text.append(*part);
}

}  // namespace

namespace Operations {

Kind kindOf(Page page) noexcept {
    switch (page) {
        case Page::http: return Kind::http;
        case Page::queues: return Kind::job;
        default: return Kind::sql;
    }
}

void writeSearchText(std::string& text, const Record& record) {
    const TraceCore::Span& span = record.span();
    text.clear();
    text.append(span.name);
    text.push_back(' ');
    text.append(record.route);
    text.push_back(' ');
    text.append(span.app);
    append(text, record.step->destination);
    append(text, span.extra().queue);
    append(text, span.connection);
}

std::string searchText(const Record& record) {
    std::string text;
    writeSearchText(text, record);
    return text;
}

namespace {

// Sort entries: a record's key beside its position, so the sort does not chase each
// record's span through memory. Largest key first, ties in list order.
struct Entry {
    double key;
    std::size_t position;
};

void sortEntries(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key > b.key : a.position < b.position;
    });
}

template <class List>
std::vector<Record> gather(const List& records, const std::vector<Entry>& entries) {
    std::vector<Record> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries) result.push_back(records[entry.position]);
    return result;
}

}  // namespace

void sortByDuration(std::vector<Record>& records) {
    std::vector<Entry> entries;
    entries.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) entries.push_back(Entry{records[i].span().duration, i});
    sortEntries(entries);
    records = gather(records, entries);
}

std::vector<Record> select(const Records& records, Kind kind, const QString& search, Order order) {
    const TextFilter filter(search);
    const bool slowest = order == Order::slowest;
    std::vector<Entry> entries;
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        const TraceCore::Span& span = record.span();
        if (span.kind != kind) continue;
        if (!filter.empty()) {
            writeSearchText(text, record);
            if (!filter.matches(text)) continue;
        }
        entries.push_back(Entry{slowest ? span.duration : span.start, i});
    }
    sortEntries(entries);
    return gather(records, entries);
}

double longest(const std::vector<Record>& records) {
    double most = 0;
    for (const Record& record : records) most = std::max(most, record.span().duration);
    return most < 1 ? 1.0 : most;
}

}  // namespace Operations
