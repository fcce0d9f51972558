// Which content each page of the frame shows.
#include "analysis/Analysis.hpp"
#include "analysis/Comparison.hpp"
#include "analysis/IssuesPage.hpp"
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
        case Page::queries:
        case Page::http:
        case Page::queues:
        case Page::map:
        case Page::traces: break;
    }
    return std::make_unique<TitleOnly>(frame);
}
