/*
 * Keeps the number as raw bytes beside a presence flag, and moves it in and out with memcpy in
 * set() and get(), so no member needs more than byte alignment. The bytes are zero whenever the
 * flag is false, because construction and reset() both clear them. Comparisons look at the flags
 * before the numbers, and an empty value sorts below every number.
 */
#pragma once
// An optional whole number in 9 bytes without alignment, so that it packs among a record's
// byte-aligned members where a std::optional<std::int64_t> takes 16 aligned ones. Reads
// and writes like that std::optional, except that the value is read by value.
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>

namespace TraceCore {

class OptionalWhole {
public:
    using value_type = std::int64_t;

    constexpr OptionalWhole() noexcept = default;
    constexpr OptionalWhole(std::nullopt_t) noexcept {}
    OptionalWhole(std::int64_t value) noexcept { set(value); }
    // An empty source leaves the member initialisers in force: zero bytes and no value.
    OptionalWhole(const std::optional<std::int64_t>& value) noexcept {
        if (value) set(*value);
    }

    OptionalWhole& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    OptionalWhole& operator=(std::int64_t value) noexcept {
        set(value);
        return *this;
    }
    OptionalWhole& operator=(const std::optional<std::int64_t>& value) noexcept {
        // Both branches are OptionalWhole, so this picks the implicit copy assignment and doesn't
        // call itself again.
        return *this = value ? OptionalWhole(*value) : OptionalWhole();
    }

    bool has_value() const noexcept { return present_; }
    explicit operator bool() const noexcept { return present_; }
    // Doesn't check for presence; on an empty object it reads the zeroed bytes and returns 0. Use
    // value() where absence must throw.
    std::int64_t operator*() const noexcept { return get(); }
    std::int64_t value() const {
        if (!present_) throw std::bad_optional_access();
        return get();
    }
    std::int64_t value_or(std::int64_t fallback) const noexcept { return present_ ? get() : fallback; }
    void emplace(std::int64_t value) noexcept { set(value); }
    void reset() noexcept {
        std::memset(bytes_, 0, sizeof bytes_);
        present_ = false;
    }
    operator std::optional<std::int64_t>() const noexcept {
        return present_ ? std::optional<std::int64_t>(get()) : std::nullopt;
    }

    friend bool operator==(const OptionalWhole& a, const OptionalWhole& b) noexcept {
        // Two empty objects are equal, but empty and a stored 0 are not, since their flags differ.
        return a.present_ == b.present_ && (!a.present_ || a.get() == b.get());
    }
    friend bool operator==(const OptionalWhole& a, std::int64_t b) noexcept { return a.present_ && a.get() == b; }
    friend bool operator==(const OptionalWhole& a, std::nullopt_t) noexcept { return !a.present_; }
    // Exact, so that std::optional's comparison with a plain value is not the one chosen.
    friend bool operator==(const OptionalWhole& a, const std::optional<std::int64_t>& b) noexcept {
        return a.present_ == b.has_value() && (!a.present_ || a.get() == *b);
    }
    friend std::strong_ordering operator<=>(const OptionalWhole& a, const OptionalWhole& b) noexcept {
        if (a.present_ && b.present_) return a.get() <=> b.get();
        // At least one side is empty here, so the flags decide: false orders before true, which
        // puts empty before -5, and two empties compare equal.
        return a.present_ <=> b.present_;
    }
    friend std::strong_ordering operator<=>(const OptionalWhole& a, std::int64_t b) noexcept {
        return a.present_ ? a.get() <=> b : std::strong_ordering::less;
    }

private:
    std::int64_t get() const noexcept {
        std::int64_t value;
        // The bytes may sit at any address, so they are copied into an aligned local rather than
        // read through an int64_t pointer.
        std::memcpy(&value, bytes_, sizeof value);
        return value;
    }
    void set(std::int64_t value) noexcept {
        std::memcpy(bytes_, &value, sizeof value);
        present_ = true;
    }

    unsigned char bytes_[sizeof(std::int64_t)] = {};
    bool present_ = false;
};

// Eight bytes plus the flag. Storing a std::int64_t member directly would raise the alignment and
// pad the size, failing this check.
static_assert(sizeof(OptionalWhole) == 9 && alignof(OptionalWhole) == 1);

}  // namespace TraceCore
