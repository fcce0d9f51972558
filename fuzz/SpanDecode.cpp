// Feeds arbitrary bytes to the span array decoder; whatever decodes must encode and
// decode again to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TraceCore/Json.hpp"
#include "TraceCore/Text.hpp"

using namespace TraceCore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The text rules take whatever a span built in code may hold, broken UTF-8 included.
    (void)Text::characters(bytes);
    (void)Text::hexDigits(bytes);
    (void)Text::containsWhiteSpace(bytes);
    (void)Text::prefix(bytes, size % 16);
    (void)Text::canonicallyEqual(bytes.substr(0, size / 2), bytes.substr(size / 2));

    auto spans = Json::decodeSpans(bytes);
    if (!spans) return 0;
    for (const Span& span : *spans) {
        (void)span.valid();
        (void)span.projectKey();
        if (span.extra().revision) (void)span.extra().revision->label();
    }
    std::string encoded = Json::encodeSpans(*spans);
    auto again = Json::decodeSpans(encoded);
    if (!again || again->size() != spans->size()) std::abort();
    if (Json::encodeSpans(*again) != encoded) std::abort();
    for (std::size_t i = 0; i < spans->size(); ++i) {
        if ((*spans)[i].valid() != (*again)[i].valid()) std::abort();
    }
    return 0;
}
