/*
 * Joins two texts before matching, so typed text may span the seam: "ab" and "cd" match "bc".
 */
#include "model/TextFilter.hpp"

#include <string>

TextFilter::TextFilter(const QString& typed) : matcher_(typed.toStdString()) {}

bool TextFilter::matches(std::string_view first, std::string_view second) const {
    if (matcher_.empty()) return true;
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return matches(joined);
}
