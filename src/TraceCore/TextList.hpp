/*
 * Packs a sequence of texts into one SharedText and reads it back by walking the entries. The
 * constructors that take entries all end in encode(), and nothing here writes to the bytes
 * afterwards. Reading hops from length to length until the bytes run out; no count or offset table
 * is stored, so size(), operator[] and at() slow down as the list grows. Equality and pooling work
 * on the packed bytes as a whole, ordering on the entries.
 */
#pragma once
// A short immutable list of texts (the source frames of a span), kept as one shared text:
// each entry is its length (4 bytes) and its bytes. One pointer wide; copies share the
// block, and pooled() shares it with every equal list, as the frames of one line of code
// are. Reads like a const std::vector of string_views; an optional one
// (Nullable<TextList>) is no wider.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Optional.hpp"
#include "TraceCore/SharedText.hpp"

namespace TraceCore {

class TextList {
public:
    using value_type = std::string_view;
    using size_type = std::size_t;

    // Stands on the length of an entry, or just past the last byte at the end. The views it yields
    // point into the list's block, so they must not outlive it.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() noexcept = default;
        std::string_view operator*() const noexcept { return {at_ + header, length()}; }
        const_iterator& operator++() noexcept {
            at_ += header + length();
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }

    private:
        friend class TextList;
        explicit const_iterator(const char* at) noexcept : at_(at) {}
        std::size_t length() const noexcept {
            std::uint32_t length;
            // Entries follow each other without padding, so a length may sit at an unaligned
            // address; it is copied out rather than read through a cast pointer.
            std::memcpy(&length, at_, header);
            return length;
        }
        const char* at_ = nullptr;
    };
    using iterator = const_iterator;

    TextList() noexcept = default;
    template <std::forward_iterator Iterator>
    TextList(Iterator first, Iterator last) : encoded_(encode(first, last)) {}
    // The same list, its block made in `chunks`.
    template <std::forward_iterator Iterator>
    TextList(Iterator first, Iterator last, Detail::TextChunks& chunks) : encoded_(encode(first, last, &chunks)) {}
    TextList(std::initializer_list<std::string_view> entries) : TextList(entries.begin(), entries.end()) {}
    TextList(const std::vector<std::string>& entries) : TextList(entries.begin(), entries.end()) {}
    TextList(const std::vector<std::string_view>& entries) : TextList(entries.begin(), entries.end()) {}
    TextList& operator=(const std::vector<std::string>& entries) { return *this = TextList(entries); }

    const_iterator begin() const noexcept { return const_iterator(encoded_.data()); }
    const_iterator end() const noexcept { return const_iterator(encoded_.data() + encoded_.size()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    // A list holding one empty text still has its 4 length bytes, so it is not empty.
    bool empty() const noexcept { return encoded_.empty(); }
    size_type size() const noexcept { return static_cast<size_type>(std::distance(begin(), end())); }
    std::string_view front() const noexcept { return *begin(); }
    // Walks from the first entry and checks nothing: the index must be below size(). at() checks,
    // at the cost of a second walk.
    std::string_view operator[](size_type index) const noexcept { return *std::next(begin(), static_cast<std::ptrdiff_t>(index)); }
    std::string_view at(size_type index) const {
        if (index >= size()) throw std::out_of_range("TextList::at");
        return (*this)[index];
    }

    // The same list, held in the process's pool (looked up through `cache` if given).
    TextList pooled(Detail::PoolCache* cache = nullptr) const {
        TextList shared;
        shared.encoded_ = encoded_.pooled(cache);
        return shared;
    }
    bool sameStorage(const TextList& other) const noexcept { return encoded_.sameStorage(other.encoded_); }

    explicit operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

    // Equal bytes mean equal lists because the lengths are part of them: {"ab"} takes 6 bytes,
    // {"a", "b"} takes 10.
    friend bool operator==(const TextList& a, const TextList& b) noexcept { return a.encoded_ == b.encoded_; }
    friend bool operator==(const TextList& a, const std::vector<std::string>& b) noexcept {
        return std::ranges::equal(a, b, [](std::string_view x, const std::string& y) { return x == y; });
    }
    // Goes entry by entry, since comparing the packed bytes would let the lengths decide: {"aa"}
    // must come before {"b"} although its text is longer.
    friend std::strong_ordering operator<=>(const TextList& a, const TextList& b) noexcept {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    template <class>
    friend class Nullable;

    static constexpr std::size_t header = sizeof(std::uint32_t);

    // Reached through Nullable, which keeps its "no value" state inside encoded_ and so needs no
    // extra flag.
    explicit TextList(Detail::NullState) noexcept : encoded_(Detail::NullState{}) {}
    bool isNull() const noexcept { return encoded_.isNull(); }

    // Goes over the entries twice, first to measure and then to fill, hence the forward iterators.
    // {"ab", ""} measures (4 + 2) + (4 + 0) = 10 bytes, and the walk from begin() stops at offsets
    // 0 and 6 before it meets end() at 10.
    template <class Iterator>
    static SharedText encode(Iterator first, Iterator last, Detail::TextChunks* chunks = nullptr) {
        std::size_t size = 0;
        for (Iterator entry = first; entry != last; ++entry) size += header + std::string_view(*entry).size();
        const auto fill = [&](char* out) {
            for (Iterator entry = first; entry != last; ++entry) {
                const std::string_view text(*entry);
                const auto length = static_cast<std::uint32_t>(text.size());
                std::memcpy(out, &length, header);
                // An empty view may have a null data pointer, which memcpy must not be given even
                // for zero bytes.
                if (length != 0) std::memcpy(out + header, text.data(), length);
                out += header + length;
            }
        };
        return SharedText::filled(size, fill, chunks);
    }

    SharedText encoded_;
};

// Stops the build if a new field widens the list beyond its one 8-byte pointer.
static_assert(sizeof(TextList) == 8);

}  // namespace TraceCore
