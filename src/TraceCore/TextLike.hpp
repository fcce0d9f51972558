#pragma once
// What the record's text types (SharedText, ShortText, Id) share: each reads as a
// std::string_view of its bytes. The type gives view(); TextLike gives the rest of a
// read-only string's interface, comparison with any text, joining and hashing.
//
// There is deliberately no implicit conversion to std::string: code that needs one says
// str(), so that no temporary string is made where a reference or a view would be taken.
#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace TraceCore {

// Hashes the text types and plain text alike, so that a map keyed by one of them is
// searched with a view and no key is made for the lookup (a long one would take a block).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

namespace Detail {

// Anything that reads as text: a literal, a std::string, a view, another text type.
template <class Text>
concept TextOperand = std::convertible_to<const Text&, std::string_view>;

template <class Derived>
class TextLike {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    const char* data() const noexcept { return text().data(); }
    std::size_t size() const noexcept { return text().size(); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    operator std::string_view() const noexcept { return text(); }
    std::string str() const { return std::string(text()); }
    explicit operator std::string() const { return str(); }

    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    char operator[](std::size_t index) const noexcept { return data()[index]; }
    char front() const noexcept { return data()[0]; }
    char back() const noexcept { return data()[size() - 1]; }

    bool starts_with(std::string_view prefix) const noexcept { return text().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return text().ends_with(suffix); }
    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return text().find(part, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return text().find(c, from); }
    std::size_t rfind(std::string_view part, std::size_t from = npos) const noexcept {
        return text().rfind(part, from);
    }
    std::size_t rfind(char c, std::size_t from = npos) const noexcept { return text().rfind(c, from); }
    std::string_view substr(std::size_t from, std::size_t count = npos) const { return text().substr(from, count); }

    // A type that can tell two values hold the very same bytes (sameStorage) says so
    // without reading them.
    friend bool operator==(const Derived& a, const Derived& b) noexcept {
        if constexpr (requires { a.sameStorage(b); }) {
            if (a.sameStorage(b)) return true;
        }
        return a.view() == b.view();
    }
    // A template, so that a literal or a std::string is an exact match and not a choice
    // between converting it to this type and converting this type to a view.
    template <TextOperand Other>
    friend bool operator==(const Derived& a, const Other& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    template <TextOperand Other>
    friend std::strong_ordering operator<=>(const Derived& a, const Other& b) noexcept {
        return a.view().compare(std::string_view(b)) <=> 0;
    }

    friend std::string operator+(const Derived& a, const Derived& b) { return join(a, b); }
    template <TextOperand Other>
    friend std::string operator+(const Derived& a, const Other& b) {
        return join(a, b);
    }
    template <TextOperand Other>
    friend std::string operator+(const Other& a, const Derived& b) {
        return join(a, b);
    }

    template <class Stream>
    requires requires(Stream& out, std::string_view text) { out << text; }
    friend Stream& operator<<(Stream& out, const Derived& text) {
        out << text.view();
        return out;
    }

private:
    std::string_view text() const noexcept { return static_cast<const Derived&>(*this).view(); }

    static std::string join(std::string_view a, std::string_view b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        return joined;
    }
};

}  // namespace Detail

}  // namespace TraceCore
