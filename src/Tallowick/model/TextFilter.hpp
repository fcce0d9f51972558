#pragma once
#include <QString>
#include <string_view>

#include "TraceCore/Text.hpp"

// The filter fields' test: the text contains the typed text, letter case ignored and
// canonically equivalent spellings the same (accents count), as the request list's search
// compares. The typed text is used as it is, not trimmed; an empty text matches everything.
class TextFilter {
public:
    explicit TextFilter(const QString& typed);
    bool empty() const noexcept { return matcher_.empty(); }
    bool matches(std::string_view utf8) const { return matcher_.matches(utf8); }
    // The two texts joined with nothing between them.
    bool matches(std::string_view first, std::string_view second) const;

private:
    TraceCore::Text::Matcher matcher_;
};
