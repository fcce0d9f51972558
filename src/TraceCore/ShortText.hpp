#pragma once
// Text kept inline up to 21 bytes: the fingerprints (16 characters, one over the standard
// string's inline limit) and connection names of queries need no heap block. Longer text
// goes to the heap. 22 bytes wide and byte-aligned, so that an optional one
// (Nullable<ShortText>) is no wider and packs beside other small members.
//
// It reads as a std::string_view (TextLike).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "TraceCore/Optional.hpp"
#include "TraceCore/TextLike.hpp"

namespace TraceCore {

class ShortText : public Detail::TextLike<ShortText> {
public:
    static constexpr std::size_t inlineCapacity = 21;

    ShortText() noexcept = default;
    explicit ShortText(std::string_view text) { assign(text); }
    explicit ShortText(const char* text) : ShortText(std::string_view(text)) {}
    explicit ShortText(const std::string& text) : ShortText(std::string_view(text)) {}
    ShortText(const ShortText& other) {
        if (other.tag_ == heapTag) {
            assign(other.view());
        } else {
            copyBytes(other);
        }
    }
    ShortText(ShortText&& other) noexcept {
        copyBytes(other);
        if (other.tag_ == heapTag) other.tag_ = 0;
    }
    ShortText& operator=(const ShortText& other) {
        if (this != &other) {
            if (other.tag_ == heapTag) {
                assign(other.view());
            } else {
                release();
                copyBytes(other);
            }
        }
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept {
        if (this != &other) {
            release();
            copyBytes(other);
            if (other.tag_ == heapTag) other.tag_ = 0;
        }
        return *this;
    }
    ShortText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~ShortText() { release(); }

    // Replaces the text; the given view may point into this one.
    void assign(std::string_view text) {
        if (text.size() <= inlineCapacity) {
            if (tag_ == heapTag) {
                char* old = heapData();
                copyShort(bytes_, text.data(), text.size());
                delete[] old;
            } else {
                copyShort(bytes_, text.data(), text.size());
            }
            tag_ = static_cast<unsigned char>(text.size());
            return;
        }
        char* made = new char[text.size()];
        std::memcpy(made, text.data(), text.size());
        release();
        const std::size_t size = text.size();
        std::memcpy(bytes_, &made, sizeof made);
        std::memcpy(bytes_ + sizeof made, &size, sizeof size);
        tag_ = heapTag;
    }

    std::string_view view() const noexcept {
        if (tag_ != heapTag) return {bytes_, tag_ == nullTag ? 0u : tag_};
        std::size_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return {heapData(), size};
    }

private:
    template <class>
    friend class Nullable;

    static constexpr unsigned char heapTag = 0xFE;
    static constexpr unsigned char nullTag = 0xFF;

    explicit ShortText(Detail::NullState) noexcept : tag_(nullTag) {}
    bool isNull() const noexcept { return tag_ == nullTag; }

    // Copies at most inlineCapacity bytes in a few fixed-size moves instead of a call to
    // memmove: a record holds two such texts. Every byte is read before any is written,
    // so the source may overlap the target.
    static void copyShort(char* to, const char* from, std::size_t size) noexcept {
        if (size >= 8) {
            std::uint64_t first, second, last;
            std::memcpy(&first, from, 8);
            std::memcpy(&second, from + (size >= 16 ? 8 : size - 8), 8);
            std::memcpy(&last, from + size - 8, 8);
            std::memcpy(to, &first, 8);
            std::memcpy(to + (size >= 16 ? 8 : size - 8), &second, 8);
            std::memcpy(to + size - 8, &last, 8);
        } else if (size >= 4) {
            std::uint32_t first, last;
            std::memcpy(&first, from, 4);
            std::memcpy(&last, from + size - 4, 4);
            std::memcpy(to, &first, 4);
            std::memcpy(to + size - 4, &last, 4);
        } else if (size != 0) {
            const char a = from[0], b = from[size / 2], c = from[size - 1];
            to[0] = a;
            to[size / 2] = b;
            to[size - 1] = c;
        }
    }
    void copyBytes(const ShortText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        tag_ = other.tag_;
    }
    char* heapData() const noexcept {
        char* pointer;
        std::memcpy(&pointer, bytes_, sizeof pointer);
        return pointer;
    }
    void release() noexcept {
        if (tag_ == heapTag) delete[] heapData();
        tag_ = 0;
    }

    // Inline: the text and, in tag_, its length. On the heap: pointer and size, copied in
    // and out so that the type needs no alignment.
    char bytes_[inlineCapacity] = {};
    unsigned char tag_ = 0;
};

static_assert(sizeof(ShortText) == 22 && alignof(ShortText) == 1);
static_assert(ShortText::inlineCapacity >= 16 && ShortText::inlineCapacity <= 24);  // what copyShort covers

}  // namespace TraceCore

template <>
struct std::hash<TraceCore::ShortText> : TraceCore::TextHash {};
