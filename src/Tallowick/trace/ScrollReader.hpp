#pragma once
// The trace screen's scroll handle: it brings the row with a given span id into view in
// whichever content view (waterfall, critical path) currently shows the rows. The content
// view attaches itself; the screen keeps the reader and scrolls through it.
#include <cstdint>
#include <string_view>

enum class ScrollAnchor : std::uint8_t {
    none,    // the least movement that shows the whole row; nothing when it is in view
    centre,  // the row's middle at the middle of the visible area
};

class ScrollReader {
public:
    // A list whose rows are identified by span id.
    class Target {
    public:
        virtual void scrollTo(std::string_view id, ScrollAnchor anchor) = 0;

    protected:
        ~Target() = default;
    };

    ScrollReader() = default;
    ScrollReader(const ScrollReader&) = delete;
    ScrollReader& operator=(const ScrollReader&) = delete;

    void attach(Target* target) noexcept { target_ = target; }
    // Only the attached target detaches, so a view going away late cannot cut off its successor.
    void detach(Target* target) noexcept {
        if (target_ == target) target_ = nullptr;
    }
    Target* target() const noexcept { return target_; }

    // Does nothing while no list is attached or when no row has that id.
    void scrollTo(std::string_view id, ScrollAnchor anchor = ScrollAnchor::none) const {
        if (target_) target_->scrollTo(id, anchor);
    }

private:
    Target* target_ = nullptr;
};
