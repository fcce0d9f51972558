#include "TraceCore/Json.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace TraceCore::Json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Whole numbers: an integer literal in the signed 64-bit range, or a number literal whose
// value is exactly such an integer (2.0 and 2e0 are whole, 2.5 is not). Literals past the
// unsigned 64-bit range do not parse at all, so they fail with their document.
bool whole(const element& value, std::int64_t& out) noexcept {
    switch (value.type()) {
    case element_type::INT64:
        return !value.get_int64().get(out);
    case element_type::UINT64:
        return false;  // above the signed range
    case element_type::DOUBLE: {
        double number = 0;
        if (value.get_double().get(number)) return false;
        // -2^63 is exactly representable; 2^63 is the first value out of range.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
        if (std::trunc(number) != number) return false;
        out = static_cast<std::int64_t>(number);
        return true;
    }
    default:
        return false;
    }
}

// Any number literal; an integer literal is taken as its double.
bool number(const element& value, double& out) noexcept { return !value.get_double().get(out); }

bool text(const element& value, std::string_view& out) noexcept { return !value.get_string().get(out); }

// Optional fields: null and a missing key both mean absent, so a null clears whatever
// an earlier duplicate of the key set.
template <class Optional, class Read>
bool optional(const element& value, Optional& out, Read read) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    return read(value, out.emplace());
}

// Any optional text member: std::optional or Boxed string, or a Nullable<ShortText>,
// which takes short text without a heap block.
template <class Optional>
bool optionalText(const element& value, Optional& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    std::string_view view;
    if (!text(value, view)) return false;
    out = view;
    return true;
}

template <class Optional>
bool optionalWhole(const element& value, Optional& out) {
    return optional(value, out, [](const element& v, std::int64_t& target) { return whole(v, target); });
}

template <class Value, class Read>
bool map(const element& value, Boxed<SpanMap<Value>>& out, Read read) {
    return optional(value, out, [&read](const element& v, SpanMap<Value>& target) {
        simdjson::dom::object object;
        if (v.get_object().get(object)) return false;
        for (auto field : object) {
            Value entry{};
            if (!read(field.value, entry)) return false;
            target.insert_or_assign(std::string(field.key), entry);
        }
        return true;
    });
}

bool revision(const element& value, Revision& out) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return false;
    bool commit = false;
    out.branch.reset();
    for (auto field : object) {
        if (field.key == "commit") {
            std::string_view view;
            if (!text(field.value, view)) return false;  // required: null fails too
            out.commit.assign(view);
            commit = true;
        } else if (field.key == "branch") {
            if (!optionalText(field.value, out.branch)) return false;
        }
    }
    return commit;
}

bool frames(const element& value, TextList& out) {
    simdjson::dom::array array;
    if (value.get_array().get(array)) return false;
    // A span has a few frames: their views stay on the stack until the list is made.
    constexpr std::size_t few = 8;
    std::string_view views[few];
    std::vector<std::string_view> more;
    std::size_t count = 0;
    for (element entry : array) {
        std::string_view view;
        if (!text(entry, view)) return false;
        if (count < few) {
            views[count] = view;
        } else {
            if (more.empty()) more.assign(views, views + few);
            more.push_back(view);
        }
        ++count;
    }
    out = count <= few ? TextList(views, views + count) : TextList(more.begin(), more.end());
    return true;
}

// Makes the id in place: building a temporary and moving it copies the bytes twice, for
// two ids a record.
void setId(Id& target, std::string_view text) {
    std::destroy_at(&target);
    try {
        std::construct_at(&target, text);
    } catch (...) {
        std::construct_at(&target);  // a long id's allocation failed: leave an empty one
        throw;
    }
}

// Required keys, one bit each, so that a missing one is found in one comparison.
enum Required : unsigned {
    haveTrace = 1u << 0,
    haveId = 1u << 1,
    haveApp = 1u << 2,
    haveName = 1u << 3,
    haveKind = 1u << 4,
    haveStart = 1u << 5,
    haveDuration = 1u << 6,
    haveOmitted = 1u << 7,
    haveAll = (1u << 8) - 1,
};

// A null required key counts as missing, even after an earlier duplicate set it.
bool absent(const element& value, unsigned& seen, Required bit) noexcept {
    if (!value.is_null()) return false;
    seen &= ~unsigned(bit);
    return true;
}

// The rarer members live in the span's box, which only a value makes: a null leaves a
// span without one as it is.
template <class Member, class Read>
bool extra(const element& value, Span& span, Member SpanExtra::*member, Read read) {
    if (value.is_null() && !span.hasExtra()) return true;
    return read(span.editExtra().*member);
}

bool field(std::string_view key, const element& value, Span& span, unsigned& seen) {
    std::string_view view;
    // Dispatch on the length first: the keys of the record have few lengths in common.
    switch (key.size()) {
    case 2:
        if (key == "id") {
            if (absent(value, seen, haveId)) return true;
            if (!text(value, view)) return false;
            setId(span.id, view);
            seen |= haveId;
        }
        return true;
    case 3:
        if (key == "app") {
            if (absent(value, seen, haveApp)) return true;
            if (!text(value, view)) return false;
            span.app.assign(view);
            seen |= haveApp;
        }
        return true;
    case 4:
        if (key == "name") {
            if (absent(value, seen, haveName)) return true;
            if (!text(value, view)) return false;
            span.name.assign(view);
            seen |= haveName;
        } else if (key == "kind") {
            if (absent(value, seen, haveKind)) return true;
            if (!text(value, view)) return false;
            auto kind = kindFromRaw(view);
            if (!kind) return false;
            span.kind = *kind;
            seen |= haveKind;
        } else if (key == "lazy") {
            return optional(value, span.lazy, [](const element& v, bool& target) {
                return v.type() == element_type::BOOL && !v.get_bool().get(target);
            });
        } else if (key == "wait") {
            return extra(value, span, &SpanExtra::wait, [&](auto& out) {
                return optional(value, out, [](const element& v, double& target) { return number(v, target); });
            });
        }
        return true;
    case 5:
        if (key == "trace") {
            if (absent(value, seen, haveTrace)) return true;
            if (!text(value, view)) return false;
            setId(span.trace, view);
            seen |= haveTrace;
        } else if (key == "start") {
            if (absent(value, seen, haveStart)) return true;
            if (!number(value, span.start)) return false;
            seen |= haveStart;
        } else if (key == "queue") {
            return extra(value, span, &SpanExtra::queue, [&](auto& out) { return optionalText(value, out); });
        }
        return true;
    case 6:
        if (key == "parent") {
            if (value.is_null()) {
                span.parent.reset();
                return true;
            }
            if (!text(value, view)) return false;
            span.parent.emplace(view);  // made in place: no temporary id to copy
            return true;
        } else if (key == "status") {
            return optionalWhole(value, span.status);
        } else if (key == "frames") {
            return optional(value, span.frames, frames);
        } else if (key == "memory") {
            return extra(value, span, &SpanExtra::memory, [&](auto& out) { return optionalWhole(value, out); });
        } else if (key == "phases") {
            return extra(value, span, &SpanExtra::phases, [&](auto& out) { return map(value, out, number); });
        } else if (key == "models") {
            return extra(value, span, &SpanExtra::models, [&](auto& out) { return map(value, out, whole); });
        } else if (key == "limits") {
            return extra(value, span, &SpanExtra::limits, [&](auto& out) { return map(value, out, number); });
        }
        return true;
    case 7:
        if (key == "omitted") {
            if (absent(value, seen, haveOmitted)) return true;
            if (!whole(value, span.omitted)) return false;
            seen |= haveOmitted;
        } else if (key == "project") {
            return extra(value, span, &SpanExtra::project, [&](auto& out) { return optionalText(value, out); });
        } else if (key == "attempt") {
            return extra(value, span, &SpanExtra::attempt, [&](auto& out) { return optionalWhole(value, out); });
        }
        return true;
    case 8:
        if (key == "duration") {
            if (absent(value, seen, haveDuration)) return true;
            if (!number(value, span.duration)) return false;
            seen |= haveDuration;
        } else if (key == "revision") {
            return extra(value, span, &SpanExtra::revision, [&](auto& out) { return optional(value, out, revision); });
        } else if (key == "expected") {
            return extra(value, span, &SpanExtra::expected, [&](auto& out) { return optionalWhole(value, out); });
        }
        return true;
    case 10:
        if (key == "connection") return optionalText(value, span.connection);
        return true;
    case 11:
        if (key == "fingerprint") return optionalText(value, span.fingerprint);
        return true;
    case 12:
        if (key == "localProject") return extra(value, span, &SpanExtra::localProject, [&](auto& out) { return optionalText(value, out); });
        return true;
    default:
        return true;
    }
}

bool decodeInto(const element& value, Span& span) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return false;
    unsigned seen = 0;
    for (auto entry : object) {
        if (!field(entry.key, entry.value, span, seen)) return false;
    }
    return seen == haveAll;
}

// Decoding on the receiver's thread and on the main thread each keeps one parser, so a
// datagram costs no allocation once the first has been read.
simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Past this size a document gets a parser of its own, so that one large import does not
// leave its buffers behind in the thread's parser.
constexpr std::size_t largeDocument = 1u << 20;

std::optional<std::vector<Span>> decodeArray(simdjson::dom::parser& parser, std::string_view bytes) {
    element root;
    if (parser.parse(bytes.data(), bytes.size(), true).get(root)) return std::nullopt;
    simdjson::dom::array array;
    if (root.get_array().get(array)) return std::nullopt;
    std::vector<Span> spans;
    spans.reserve(array.size());
    // Records are decoded in place: a span is large, and moving each one costs.
    for (element entry : array) {
        if (!decodeInto(entry, spans.emplace_back())) return std::nullopt;
    }
    return spans;
}

// Shortest form that reads back to the same double. Large magnitudes are written in
// exponent form: as bare integer literals they could leave the 64-bit range that
// readers accept for integers.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        // No valid span holds one; null keeps the output well-formed JSON.
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0";
        return;
    }
    char buffer[32];
    auto format = std::fabs(value) >= 1e18 ? std::chars_format::scientific : std::chars_format::general;
    std::to_chars_result result;
    if (format == std::chars_format::general) {
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    } else {
        result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    }
    out.append(buffer, result.ptr);
}

constexpr char hexDigit[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += hexDigit[(code >> 12) & 0xF];
    out += hexDigit[(code >> 8) & 0xF];
    out += hexDigit[(code >> 4) & 0xF];
    out += hexDigit[code & 0xF];
}

// Length of the well-formed UTF-8 sequence at the start of `rest`, or 0.
std::size_t sequence(std::string_view rest) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    auto continuation = [&](std::size_t i) { return i < rest.size() && (byte(i) & 0xC0) == 0x80; };
    unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the run of bytes that need no attention in one go.
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = sequence(text.substr(i));
            if (length) {
                out.append(text.data() + i, length);
                i += length;
            } else {
                // Text built in code may hold broken UTF-8; JSON may not.
                out += "\\ufffd";
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: appendEscape(out, c); break;
        }
        ++i;
    }
    out += '"';
}

template <class Value, class Put>
void writeMap(Writer& writer, std::string_view name, const Boxed<SpanMap<Value>>& map, Put put) {
    if (!map) return;
    writer.key(name).beginObject();
    for (const auto& [key, value] : *map) {
        writer.key(key);
        put(writer, value);
    }
    writer.endObject();
}

template <class Optional>
void writeText(Writer& writer, std::string_view name, const Optional& value) {
    if (value) writer.key(name).string(*value);
}

template <class Optional>
void writeWhole(Writer& writer, std::string_view name, const Optional& value) {
    if (value) writer.key(name).integer(*value);
}

}  // namespace

std::optional<Span> decodeSpan(const simdjson::dom::element& element) {
    Span span;
    if (!decodeInto(element, span)) return std::nullopt;
    return span;
}

std::optional<std::vector<Span>> decodeSpans(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;  // no JSON, and no buffer to hand on
    if (bytes.size() > largeDocument) {
        simdjson::dom::parser parser;
        return decodeArray(parser, bytes);
    }
    return decodeArray(threadParser(), bytes);
}

void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) {
        first_.back() = false;
    } else {
        out_ += ',';
    }
}

Writer& Writer::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Writer& Writer::endObject() {
    out_ += '}';
    if (!first_.empty()) first_.pop_back();
    return *this;
}

Writer& Writer::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::endArray() {
    out_ += ']';
    if (!first_.empty()) first_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    appendString(out_, name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    appendString(out_, text);
    return *this;
}

Writer& Writer::number(double value) {
    separate();
    appendNumber(out_, value);
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    separate();
    out_.append(json);
    return *this;
}

void write(Writer& writer, const Revision& revision) {
    writer.beginObject();
    writer.key("commit").string(revision.commit);
    if (revision.branch) writer.key("branch").string(*revision.branch);
    writer.endObject();
}

void write(Writer& writer, const Span& span) {
    writer.beginObject();
    writer.key("trace").string(span.trace.view());
    writer.key("id").string(span.id.view());
    if (span.parent) writer.key("parent").string(span.parent->view());
    writer.key("app").string(span.app);
    writer.key("name").string(span.name);
    writer.key("kind").string(rawValue(span.kind));
    writeWhole(writer, "status", span.status);
    writer.key("start").number(span.start);
    writer.key("duration").number(span.duration);
    writer.key("omitted").integer(span.omitted);
    writeText(writer, "project", span.extra().project);
    writeText(writer, "localProject", span.extra().localProject);
    if (span.extra().revision) {
        writer.key("revision");
        write(writer, *span.extra().revision);
    }
    if (span.frames) {
        writer.key("frames").beginArray();
        for (const auto& frame : *span.frames) writer.string(frame);
        writer.endArray();
    }
    writeWhole(writer, "expected", span.extra().expected);
    if (span.lazy) writer.key("lazy").boolean(*span.lazy);
    writeWhole(writer, "memory", span.extra().memory);
    writeText(writer, "fingerprint", span.fingerprint);
    writeText(writer, "connection", span.connection);
    writeMap(writer, "phases", span.extra().phases, [](Writer& w, double v) { w.number(v); });
    writeMap(writer, "models", span.extra().models, [](Writer& w, std::int64_t v) { w.integer(v); });
    writeMap(writer, "limits", span.extra().limits, [](Writer& w, double v) { w.number(v); });
    writeText(writer, "queue", span.extra().queue);
    writeWhole(writer, "attempt", span.extra().attempt);
    if (span.extra().wait) writer.key("wait").number(*span.extra().wait);
    writer.endObject();
}

std::string encodeSpans(const std::vector<Span>& spans) {
    Writer writer;
    writer.beginArray();
    for (const auto& span : spans) write(writer, span);
    writer.endArray();
    return writer.take();
}

std::string encodeSpans(const std::vector<SpanRef>& spans) {
    Writer writer;
    writer.beginArray();
    for (const auto& span : spans) {
        if (span) write(writer, *span);
    }
    writer.endArray();
    return writer.take();
}

}  // namespace TraceCore::Json
