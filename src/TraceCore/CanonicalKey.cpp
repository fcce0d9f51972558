/*
 * Returns the given view itself for ASCII, already normalized text or an ICU failure, and
 * otherwise a view of a normalized copy stored in kept_.
 */
#include "TraceCore/CanonicalKey.hpp"

#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>

#include "TraceCore/Text.hpp"

namespace TraceCore {

std::string_view CanonicalKey::operator()(std::string_view text) {
    if (Text::ascii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // Most non-ASCII text (a middle dot, accented names as typed) is in NFC already.
    if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return text;
    // ICU calls do nothing when handed a failed status, so a failed check must be cleared first.
    status = U_ZERO_ERROR;
    // Appending to a deque does not move its existing strings, so views returned earlier stay
    // valid.
    std::string& kept = kept_.emplace_back();
    icu::StringByteSink<std::string> sink(&kept);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) {
        kept_.pop_back();
        return text;
    }
    return kept;
}

}  // namespace TraceCore
