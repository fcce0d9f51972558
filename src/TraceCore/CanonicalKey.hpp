#pragma once
// Keys for grouping names that must compare equal when canonically equivalent.
#include <deque>
#include <string>
#include <string_view>

namespace TraceCore {

// ASCII text is its own normal form and is returned as it is; any other text is
// returned in NFC, kept alive by this object. Views stay valid as long as it lives
// (and, for ASCII, as long as the text given).
class CanonicalKey {
public:
    std::string_view operator()(std::string_view text);

private:
    std::deque<std::string> kept_;
};

}  // namespace TraceCore
