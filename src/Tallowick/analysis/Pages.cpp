// Which content each page of the frame shows.
#include "analysis/Analysis.hpp"
#include "analysis/Comparison.hpp"
#include "analysis/IssuesPage.hpp"
#include "analysis/MapPage.hpp"
#include "analysis/OperationsPage.hpp"
#include "analysis/OverviewPage.hpp"

namespace {

// A page whose content is not there yet: the frame shows its title and nothing below.
class TitleOnly : public AnalysisPage {
public:
    using AnalysisPage::AnalysisPage;
    void refresh() override {}
};

}  // namespace

std::unique_ptr<AnalysisPage> makePage(AnalysisView& frame, Page page) {
    switch (page) {
        case Page::overview: return std::make_unique<OverviewPage>(frame);
        case Page::issues: return std::make_unique<IssuesPage>(frame);
        case Page::compare: return std::make_unique<Comparison>(frame);
        case Page::queries: return std::make_unique<OperationsPage>(frame);
        case Page::http: return std::make_unique<OperationsPage>(frame);
        case Page::queues: return std::make_unique<OperationsPage>(frame);
        case Page::map: return std::make_unique<MapPage>(frame);
        case Page::traces: break;
    }
    return std::make_unique<TitleOnly>(frame);
}
