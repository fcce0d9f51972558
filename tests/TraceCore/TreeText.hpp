#pragma once
// Span trees written as indented text, one span a line: name, kind, start and duration
// in milliseconds from a common base; two more spaces of indent make a child of the
// line above with less indent. Names stand for span ids in what tests print.
//
//   root request 0 100
//     a sql 10 20
//     b sql 50 10
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TraceCore/Span.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace TraceCoreTests {

inline constexpr double treeBase = 1.7e15;  // microseconds since 1970

class TreeText {
public:
    // `shift` moves every start by that many milliseconds.
    explicit TreeText(const std::string& text, const std::string& trace = std::string(32, 'c'), double shift = 0) {
        std::istringstream lines(text);
        std::string line;
        std::vector<std::pair<std::size_t, std::uint64_t>> open;  // indent, span id
        while (std::getline(lines, line)) {
            const auto indent = line.find_first_not_of(' ');
            if (indent == std::string::npos) continue;
            std::istringstream words(line.substr(indent));
            std::string name, kind;
            double start = 0, duration = 0;
            if (!(words >> name >> kind >> start >> duration)) throw std::invalid_argument(line);
            while (!open.empty() && open.back().first >= indent) open.pop_back();

            const std::uint64_t number = spans_.size() + 1;
            TraceCore::Testing::SpanBuilder span(TraceCore::kindFromRaw(kind).value(), number);
            span.trace(trace).name(name).start(treeBase + (start + shift) * 1000).duration(duration * 1000);
            if (!open.empty()) span.under(open.back().second);
            const std::string id = TraceCore::Testing::spanId(number).str();
            names_[id] = name;
            open.emplace_back(indent, number);
            spans_.push_back(std::move(span));
        }
    }

    std::vector<TraceCore::Span>& spans() { return spans_; }
    // By the name in the text, which stays the span's handle when its `name` changes.
    TraceCore::Span& span(const std::string& name) {
        for (auto& span : spans_) {
            if (names_.at(span.id.str()) == name) return span;
        }
        throw std::out_of_range(name);
    }
    std::string name(std::string_view id) const {
        const auto found = names_.find(std::string(id));
        return found == names_.end() ? std::string(id) : found->second;
    }

    // Milliseconds from the base, shortest form.
    static std::string at(double micros) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", (micros - treeBase) / 1000);
        return text;
    }

private:
    std::vector<TraceCore::Span> spans_;
    std::map<std::string, std::string> names_;
};

}  // namespace TraceCoreTests
