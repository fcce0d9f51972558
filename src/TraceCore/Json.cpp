#include "TraceCore/Json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace TraceCore::Json {

namespace {

using simdjson::dom::element;

// Whole numbers: an integer literal in the signed 64-bit range, or a number literal whose
// value is exactly such an integer (2.0 and 2e0 are whole, 2.5 is not). Literals past the
// unsigned 64-bit range do not parse at all, so they fail with their document.
bool wholeDouble(double number, std::int64_t& out) noexcept {
    // -2^63 is exactly representable; 2^63 is the first value out of range.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
    if (std::trunc(number) != number) return false;
    out = static_cast<std::int64_t>(number);
    return true;
}

// The reads of one parsed value that the record's rules are written in, through the
// element API; each is false when the value is of another kind. A failed read may still
// have written its target.
bool isNull(element value) noexcept { return value.is_null(); }
bool text(element value, std::string_view& out) noexcept { return value.get_string().get(out) == simdjson::SUCCESS; }
// Any number literal; an integer literal is taken as its double.
bool number(element value, double& out) noexcept { return value.get_double().get(out) == simdjson::SUCCESS; }
bool whole(element value, std::int64_t& out) noexcept {
    switch (value.type()) {
    case simdjson::dom::element_type::INT64: return value.get_int64().get(out) == simdjson::SUCCESS;
    case simdjson::dom::element_type::DOUBLE: {
        double literal = 0;
        return value.get_double().get(literal) == simdjson::SUCCESS && wholeDouble(literal, out);
    }
    default: return false;  // an unsigned literal is above the signed range
    }
}
bool boolean(element value, bool& out) noexcept { return value.get_bool().get(out) == simdjson::SUCCESS; }
// visit(key, value) for each member in order, duplicates too; false when the value is no
// object or a visit fails.
template <class Visit>
bool members(element value, Visit&& visit) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    for (const simdjson::dom::key_value_pair member : object) {
        if (!visit(member.key, member.value)) return false;
    }
    return true;
}
// visit(entry) for each entry of an array in order; false when the value is no array or a
// visit fails.
template <class Visit>
bool each(element value, Visit&& visit) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return false;
    for (const element entry : array) {
        if (!visit(entry)) return false;
    }
    return true;
}

// Optional fields: null and a missing key both mean absent, so a null clears whatever
// an earlier duplicate of the key set.
template <class Optional, class Read>
bool optional(element value, Optional& out, Read read) {
    if (isNull(value)) {
        out.reset();
        return true;
    }
    return read(value, out.emplace());
}

// Any optional text member: std::optional or Boxed string, or a Nullable<ShortText>,
// which takes short text without a heap block.
template <class Optional>
bool optionalText(element value, Optional& out) {
    if (isNull(value)) {
        out.reset();
        return true;
    }
    std::string_view view;
    if (!text(value, view)) return false;
    out = view;
    return true;
}

template <class Optional>
bool optionalWhole(element value, Optional& out) {
    return optional(value, out, [](element v, std::int64_t& target) { return whole(v, target); });
}

template <class Entry, class Read>
bool map(element value, Boxed<SpanMap<Entry>>& out, Read read) {
    return optional(value, out, [&read](element v, SpanMap<Entry>& target) {
        return members(v, [&](std::string_view key, element field) {
            Entry entry{};
            if (!read(field, entry)) return false;
            target.insert_or_assign(std::string(key), entry);
            return true;
        });
    });
}

bool revision(element value, Revision& out) {
    bool commit = false;
    out.branch.reset();
    const bool read = members(value, [&](std::string_view key, element field) {
        if (key == "commit") {
            std::string_view view;
            if (!text(field, view)) return false;  // required: null fails too
            out.commit.assign(view);
            commit = true;
            return true;
        }
        if (key == "branch") return optionalText(field, out.branch);
        return true;
    });
    return read && commit;
}

// What the records of one array share while they are decoded: most are of one trace and
// one application, so a copy of the record before's id or text shares its block; and
// their other texts take their blocks from a few chunks, one allocation for many texts
// (the history keeps pooled copies and lets the decoded ones go soon). A single element
// is decoded without it.
class Batch {
public:
    explicit Batch(std::size_t expectedText) noexcept : chunks(expectedText) {}

    const Span* previous = nullptr;
    Detail::TextChunks chunks;
};

// A shared text of a record: in the batch's chunks, if any.
void setText(SharedText& target, std::string_view text, Batch* batch) {
    if (batch) {
        target = SharedText(text, batch->chunks);
    } else {
        target.assign(text);
    }
}

bool frames(element value, TextList& out, Batch* batch) {
    // A span mostly names one frame: its view stays on the stack until the list is made,
    // and only more take a vector.
    std::string_view one;
    std::vector<std::string_view> more;
    std::size_t count = 0;
    const bool read = each(value, [&](element entry) {
        std::string_view view;
        if (!text(entry, view)) return false;
        if (count == 0) {
            one = view;
        } else {
            if (more.empty()) more.push_back(one);
            more.push_back(view);
        }
        ++count;
        return true;
    });
    if (!read) return false;
    const std::string_view* first = count <= 1 ? &one : more.data();
    out = batch ? TextList(first, first + count, batch->chunks) : TextList(first, first + count);
    return true;
}

// The rarer members live in the span's box, which only a value makes: a null leaves a
// span without one as it is.
template <class Member, class Read>
bool extra(element value, Span& span, Member SpanExtra::*member, Read read) {
    if (isNull(value) && !span.hasExtra()) return true;
    return read(span.editExtra().*member);
}

// Trace ids are 32 characters: compared as such, in a few vector compares instead of a
// call.
bool sameId(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    return a.size() == 32 ? __builtin_memcmp(a.data(), b.data(), 32) == 0 : a == b;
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

// Not a required key: what a member that breaks the rules gives instead of the keys seen.
constexpr unsigned broken = 1u << 31;

// Whether a key of the word's length is the word; called where the length is known, so
// that the comparison compiles to a word or two compared at once.
template <std::size_t Size>
bool is(std::string_view key, const char (&word)[Size]) noexcept {
    return __builtin_memcmp(key.data(), word, Size - 1) == 0;
}

// Reads one member into the record. Takes the required keys seen so far and gives them
// back with this one's bit set or cleared, or `broken` when the member breaks the rules.
// `batch` is what the records of the array share, if there is one.
unsigned field(std::string_view key, element value, Span& span, unsigned seen, Batch* batch) {
    std::string_view view;
    // A required member: null counts as missing, even after an earlier duplicate set it.
    auto required = [&](Required bit, auto&& read) -> unsigned {
        if (isNull(value)) return seen & ~unsigned(bit);
        return read() ? seen | bit : broken;
    };
    auto optionalOk = [seen](bool ok) { return ok ? seen : broken; };
    // Dispatch on the length first: the keys of the record have few lengths in common.
    switch (key.size()) {
    case 2:
        if (is(key, "id")) {
            return required(haveId, [&] {
                if (!text(value, view)) return false;
                setId(span.id, view);
                return true;
            });
        }
        return seen;
    case 3:
        if (is(key, "app")) {
            return required(haveApp, [&] {
                if (!text(value, view)) return false;
                // Mostly one application for the whole array: share the record before's.
                if (batch && batch->previous && batch->previous->app == view) {
                    span.app = batch->previous->app;
                } else {
                    setText(span.app, view, batch);
                }
                return true;
            });
        }
        return seen;
    case 4:
        if (is(key, "name")) {
            return required(haveName, [&] {
                if (!text(value, view)) return false;
                setText(span.name, view, batch);
                return true;
            });
        }
        if (is(key, "kind")) {
            return required(haveKind, [&] {
                if (!text(value, view)) return false;
                auto kind = kindFromRaw(view);
                if (!kind) return false;
                span.kind = *kind;
                return true;
            });
        }
        if (is(key, "lazy")) {
            return optionalOk(optional(value, span.lazy, [](element v, bool& target) { return boolean(v, target); }));
        }
        if (is(key, "wait")) {
            return optionalOk(extra(value, span, &SpanExtra::wait, [&](auto& out) {
                return optional(value, out, [](element v, double& target) { return number(v, target); });
            }));
        }
        return seen;
    case 5:
        if (is(key, "trace")) {
            return required(haveTrace, [&] {
                if (!text(value, view)) return false;
                // The records of an array are mostly of one trace: a copy of the id the
                // record before holds may share its text.
                if (batch && batch->previous && sameId(batch->previous->trace.view(), view)) {
                    span.trace = batch->previous->trace;
                } else {
                    setId(span.trace, view);
                }
                return true;
            });
        }
        if (is(key, "start")) return required(haveStart, [&] { return number(value, span.start); });
        if (is(key, "queue"))
            return optionalOk(
                extra(value, span, &SpanExtra::queue, [&](auto& out) { return optionalText(value, out); }));
        return seen;
    case 6:
        if (is(key, "parent")) {
            if (isNull(value)) {
                span.parent.reset();
                return seen;
            }
            if (!text(value, view)) return broken;
            span.parent.emplace(view);  // made in place: no temporary id to copy
            return seen;
        }
        if (is(key, "status")) {
            std::optional<std::int64_t> status;  // read whole, then packed into the record
            if (!optionalWhole(value, status)) return broken;
            span.status = status;
            return seen;
        }
        if (is(key, "frames")) {
            return optionalOk(optional(value, span.frames,
                                       [batch](element v, TextList& target) { return frames(v, target, batch); }));
        }
        if (is(key, "memory"))
            return optionalOk(
                extra(value, span, &SpanExtra::memory, [&](auto& out) { return optionalWhole(value, out); }));
        if (is(key, "phases")) {
            return optionalOk(extra(value, span, &SpanExtra::phases, [&](auto& out) {
                return map(value, out, [](element v, double& target) { return number(v, target); });
            }));
        }
        if (is(key, "models")) {
            return optionalOk(extra(value, span, &SpanExtra::models, [&](auto& out) {
                return map(value, out, [](element v, std::int64_t& target) { return whole(v, target); });
            }));
        }
        if (is(key, "limits")) {
            return optionalOk(extra(value, span, &SpanExtra::limits, [&](auto& out) {
                return map(value, out, [](element v, double& target) { return number(v, target); });
            }));
        }
        return seen;
    case 7:
        if (is(key, "omitted")) return required(haveOmitted, [&] { return whole(value, span.omitted); });
        if (is(key, "project"))
            return optionalOk(
                extra(value, span, &SpanExtra::project, [&](auto& out) { return optionalText(value, out); }));
        if (is(key, "attempt"))
            return optionalOk(
                extra(value, span, &SpanExtra::attempt, [&](auto& out) { return optionalWhole(value, out); }));
        return seen;
    case 8:
        if (is(key, "duration")) return required(haveDuration, [&] { return number(value, span.duration); });
        if (is(key, "revision")) {
            return optionalOk(extra(value, span, &SpanExtra::revision, [&](auto& out) {
                return optional(value, out, [](element v, Revision& target) { return revision(v, target); });
            }));
        }
        if (is(key, "expected"))
            return optionalOk(
                extra(value, span, &SpanExtra::expected, [&](auto& out) { return optionalWhole(value, out); }));
        return seen;
    case 10:
        if (is(key, "connection")) {
            if (isNull(value)) {
                span.connection.reset();
                return seen;
            }
            if (!text(value, view)) return broken;
            setText(span.connection.emplace(), view, batch);
            return seen;
        }
        return seen;
    case 11:
        if (is(key, "fingerprint")) return optionalOk(optionalText(value, span.fingerprint));
        return seen;
    case 12:
        if (is(key, "localProject"))
            return optionalOk(
                extra(value, span, &SpanExtra::localProject, [&](auto& out) { return optionalText(value, out); }));
        return seen;
    default: return seen;
    }
}

// Members are read in their order, each over what an earlier one of the same key left, so
// a key given twice takes its last value. A member that breaks the rules refuses the record
// at once, even when a later duplicate of its key would have been valid: a record passes
// only when every member it holds does.
// Flattened: the rules call the element's getters from so many places that the compiler
// would leave them as calls, and a record would take a third longer.
[[gnu::flatten]] bool decodeInto(element value, Span& span, Batch* batch) {
    unsigned seen = 0;
    const bool read = members(value, [&span, &seen, batch](std::string_view key, element v) {
        seen = field(key, v, span, seen, batch);
        return seen != broken;
    });
    return read && seen == haveAll;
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

// Every record of a parsed array, decoded in place: a span is large, and moving each one
// costs. `expectedText`: about how many bytes of text the records hold.
std::optional<std::vector<Span>> decodeArray(element value, std::size_t expectedText) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
    std::vector<Span> spans;
    spans.reserve(array.size());  // a count that stops at 2^24 - 1: enough to reserve by
    Batch batch(expectedText);
    for (const element entry : array) {
        batch.previous = spans.empty() ? nullptr : &spans.back();
        if (!decodeInto(entry, spans.emplace_back(), &batch)) return std::nullopt;
    }
    return spans;
}

std::optional<std::vector<Span>> decodeDocument(simdjson::dom::parser& parser, std::string_view bytes) {
    element root;
    if (!parse(parser, bytes, root)) return std::nullopt;
    return decodeArray(root, bytes.size() / 2);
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

bool parse(simdjson::dom::parser& parser, std::string_view bytes, simdjson::dom::element& root) {
    const simdjson::error_code error = parser.parse(bytes.data(), bytes.size(), true).get(root);
    if (error != simdjson::DEPTH_ERROR) return error == simdjson::SUCCESS;
    // Each level costs the parser 9 bytes, so the depth is raised only for a document that
    // needs it, and only as far as its size allows: every level opens and closes, so n bytes
    // nest at most n/2 deep. That is 4.5 bytes more per byte of the document, a third above
    // what the parser holds for it anyway (37 MB more for an 8 MB import). The parser keeps
    // the depth, as it keeps its capacity.
    const std::size_t depth = bytes.size() / 2 + 1;
    if (parser.max_depth() >= depth) return false;
    if (parser.allocate(std::max(parser.capacity(), bytes.size()), depth) != simdjson::SUCCESS) return false;
    return parser.parse(bytes.data(), bytes.size(), true).get(root) == simdjson::SUCCESS;
}

std::optional<Span> decodeSpan(const simdjson::dom::element& element) {
    Span span;
    if (!decodeInto(element, span, nullptr)) return std::nullopt;
    return span;
}

std::optional<std::vector<Span>> decodeSpans(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;  // no JSON, and no buffer to hand on
    if (bytes.size() > largeDocument) {
        simdjson::dom::parser parser;
        return decodeDocument(parser, bytes);
    }
    return decodeDocument(threadParser(), bytes);
}

std::optional<std::vector<Span>> decodeSpans(const simdjson::dom::element& array) {
    // The size of the text is not known here: the first chunk is a small one.
    return decodeArray(array, 0);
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
