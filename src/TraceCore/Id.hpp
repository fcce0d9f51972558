#pragma once
// An id kept in 17 bytes, byte-aligned: span ids (16 characters) inline, longer ones
// (trace ids are 32) in one counted block that every copy shares, so that the spans of a
// trace hold its id once. An optional id (Nullable<Id>) is no wider. It reads as a
// std::string_view (TextLike).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "TraceCore/Optional.hpp"
#include "TraceCore/SharedText.hpp"
#include "TraceCore/TextLike.hpp"

namespace TraceCore {

class Id : public Detail::TextLike<Id> {
public:
    static constexpr std::size_t inlineCapacity = 16;

    Id() noexcept = default;
    Id(std::string_view text) { assign(text); }
    Id(const char* text) : Id(std::string_view(text)) {}
    Id(const std::string& text) : Id(std::string_view(text)) {}
    Id(const Id& other) noexcept { copyFrom(other); }
    // A moved-from id is empty (or stays without a value, if it had none).
    Id(Id&& other) noexcept { takeFrom(other); }
    Id& operator=(const Id& other) noexcept {
        if (this != &other) {
            release();
            copyFrom(other);
        }
        return *this;
    }
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    ~Id() { release(); }

    std::string_view view() const noexcept {
        if (tag_ == heapTag) {
            const Detail::TextBlock* held = block();
            return {held->text(), held->size()};
        }
        return {small_, tag_ == nullTag ? 0u : tag_};
    }

private:
    template <class>
    friend class Nullable;

    static constexpr unsigned char heapTag = 0xFE;
    static constexpr unsigned char nullTag = 0xFF;

    explicit Id(Detail::NullState) noexcept : tag_(nullTag) {}
    bool isNull() const noexcept { return tag_ == nullTag; }

    Detail::TextBlock* block() const noexcept {
        Detail::TextBlock* held;
        std::memcpy(&held, small_, sizeof held);
        return held;
    }
    void assign(std::string_view text) {
        if (text.size() <= inlineCapacity) {
            if (!text.empty()) std::memcpy(small_, text.data(), text.size());
            tag_ = static_cast<unsigned char>(text.size());
            return;
        }
        Detail::TextBlock* made = Detail::TextBlock::make(text);
        std::memcpy(small_, &made, sizeof made);
        tag_ = heapTag;
    }
    void copyFrom(const Id& other) noexcept {
        std::memcpy(small_, other.small_, sizeof small_);
        tag_ = other.tag_;
        if (tag_ == heapTag) block()->hold();
    }
    void takeFrom(Id& other) noexcept {
        std::memcpy(small_, other.small_, sizeof small_);
        tag_ = other.tag_;
        if (other.tag_ == heapTag) other.tag_ = 0;
    }
    void release() noexcept {
        if (tag_ == heapTag) block()->drop();
        tag_ = 0;
    }

    // Inline: the text and, in tag_, its length. Long: the block's address, copied in and
    // out so that the type needs no alignment. Zeroed so that copying a short id never
    // reads indeterminate bytes.
    char small_[inlineCapacity] = {};
    unsigned char tag_ = 0;
};

static_assert(sizeof(Id) == 17 && alignof(Id) == 1);

}  // namespace TraceCore

template <>
struct std::hash<TraceCore::Id> : TraceCore::TextHash {};
