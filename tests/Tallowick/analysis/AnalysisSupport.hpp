#pragma once
// A frame over sessions holding traces built in code, and screenshots.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "tests/Tallowick/model/ModelSupport.hpp"
#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace analysis_testing {

// The model's session fixture, with a frame over it.
struct Fixture : TraceFixture {
    // A frame on the given page, laid out at a window's size and shown.
    std::unique_ptr<AnalysisView> frame(Page page, QSize size = {1100, 760}) {
        session->setPage(page);
        auto view = std::make_unique<AnalysisView>(*session);
        view->resize(size);
        view->show();
        settle();
        return view;
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

using Shots::shoot;

}  // namespace analysis_testing
