#pragma once
// The Issues page: every finding of the captured traffic in one column (regressions
// first, then each trace's own, in trace order), narrowed to the selected trace when
// asked and by the filter text; a click opens the finding's trace with its span revealed.
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TraceCore/Insights.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/RowStyle.hpp"

// The findings the page shows and the route of each. Pure, for tests and benchmarks.
struct IssuesData {
    struct Issue {
        TraceCore::Finding finding;
        std::string route;  // the route text of its trace; empty when the trace is not listed
    };
    std::vector<Issue> issues;

    // The selection test, then the search over title and detail joined without a separator.
    static IssuesData of(std::vector<TraceCore::Finding> findings, const std::vector<TraceCore::Trace>& traces,
                         const std::optional<TraceCore::Trace>& selected, bool selectedOnly, const QString& search);
};

class IssuesPage : public AnalysisPage {
public:
    explicit IssuesPage(AnalysisView& frame);
    ~IssuesPage() override;
    void refresh() override;

    const IssuesData& data() const noexcept { return data_; }
    EmptyState* emptyState() const noexcept { return empty_; }
    RowList* rows() const noexcept;

private:
    class Rows;

    // The traces' version, the budget, the selected trace when only its issues are listed,
    // and the filter text.
    BuiltFrom<std::uint64_t, std::int64_t, bool, std::optional<std::string>, QString> built_;
    IssuesData data_;
    EmptyState* empty_ = nullptr;
    std::unique_ptr<Rows> rows_;
};
