#pragma once
// JSON form of span records: strict decoding of whole arrays (simdjson DOM) and one
// compact writer whose numbers read back to the same value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Span.hpp"

namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace TraceCore::Json {

// Decodes a JSON array of span records. Any violation (not an array, a malformed
// record, invalid UTF-8, truncated text) yields nothing: never a partial array. Validity
// limits are not checked here (`Span::valid`).
std::optional<std::vector<Span>> decodeSpans(std::string_view bytes);

// Parses a document of span records into `root`, nested as deep as its size allows: a
// record's unknown keys may hold any JSON, and the parser's own limit (1024 levels unless
// it was given more) would refuse a record for one. False when the bytes are no JSON.
bool parse(simdjson::dom::parser& parser, std::string_view bytes, simdjson::dom::element& root);

// One record from an already parsed element; nothing when it breaks the decoding rules.
std::optional<Span> decodeSpan(const simdjson::dom::element& element);

// An already parsed array of records, by the same rules and with the same sharing between
// records as decodeSpans(bytes): all of them, or nothing when one breaks the rules.
std::optional<std::vector<Span>> decodeSpans(const simdjson::dom::element& array);

class Writer {
public:
    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& number(double value);  // shortest text that reads back to the same double
    Writer& integer(std::int64_t value);
    Writer& boolean(bool value);
    Writer& null();
    // Copies already encoded JSON in as one value.
    Writer& raw(std::string_view json);

    const std::string& text() const noexcept { return out_; }
    std::string take() noexcept { return std::move(out_); }

private:
    void separate();
    std::string out_;
    std::vector<bool> first_;  // per open container: no value written yet
    bool afterKey_ = false;
};

void write(Writer& writer, const Span& span);
void write(Writer& writer, const Revision& revision);
std::string encodeSpans(const std::vector<Span>& spans);
std::string encodeSpans(const std::vector<SpanRef>& spans);

}  // namespace TraceCore::Json
