#pragma once
// Short text kept inline: trace ids (32 bytes) and span ids (16 bytes) are one byte
// over the standard string's inline limit, and a history holds up to a million of them.
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace TraceCore {

class Id {
public:
    static constexpr std::size_t inlineCapacity = 32;

    Id() noexcept { small_[0] = '\0'; }
    Id(std::string_view text) { assign(text); }
    Id(const char* text) : Id(std::string_view(text)) {}
    Id(const std::string& text) : Id(std::string_view(text)) {}
    Id(const Id& other) { assign(other.view()); }
    Id(Id&& other) noexcept : size_(other.size_) {
        if (other.isHeap()) {
            heap_ = other.heap_;
            other.size_ = 0;
            other.small_[0] = '\0';
        } else {
            std::memcpy(small_, other.small_, other.size_);
        }
    }
    Id& operator=(const Id& other) {
        if (this != &other) {
            release();
            assign(other.view());
        }
        return *this;
    }
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            release();
            size_ = other.size_;
            if (other.isHeap()) {
                heap_ = other.heap_;
                other.size_ = 0;
                other.small_[0] = '\0';
            } else {
                std::memcpy(small_, other.small_, other.size_);
            }
        }
        return *this;
    }
    ~Id() { release(); }

    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return isHeap() ? heap_ : small_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const Id& a, const Id& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const Id& a, std::string_view b) noexcept { return a.view() == b; }
    // Exact matches, so that comparing with a literal or a string is not ambiguous
    // between the conversions to Id and to string_view.
    friend bool operator==(const Id& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend bool operator==(const Id& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const Id& a, const Id& b) noexcept {
        return a.view().compare(b.view()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const Id& a, std::string_view b) noexcept {
        return a.view().compare(b) <=> 0;
    }

private:
    bool isHeap() const noexcept { return size_ > inlineCapacity; }
    void assign(std::string_view text) {
        size_ = static_cast<std::uint32_t>(text.size());
        if (isHeap()) {
            heap_ = new char[text.size()];
            std::memcpy(heap_, text.data(), text.size());
        } else if (!text.empty()) {
            std::memcpy(small_, text.data(), text.size());
        }
    }
    void release() noexcept {
        if (isHeap()) delete[] heap_;
        size_ = 0;
    }

    // Zeroed so that moving a short id never copies indeterminate bytes.
    union {
        char small_[inlineCapacity] = {};
        char* heap_;
    };
    std::uint32_t size_ = 0;
};

}  // namespace TraceCore

template <>
struct std::hash<TraceCore::Id> {
    std::size_t operator()(const TraceCore::Id& id) const noexcept {
        return std::hash<std::string_view>{}(id.view());
    }
};
