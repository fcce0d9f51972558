#pragma once
// A short list of strings that keeps one entry inline and more in one heap block (count,
// capacity, then the strings). The source frames of a span are usually one entry: as a
// std::vector that is a heap block besides the string's own; here it is the string's
// alone. Reads like a std::vector<std::string>; an optional one (Nullable<TextList>) is
// no wider.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TraceCore/Optional.hpp"

namespace TraceCore {

class TextList {
public:
    using value_type = std::string;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::string&;
    using const_reference = const std::string&;
    using pointer = std::string*;
    using const_pointer = const std::string*;
    using iterator = std::string*;
    using const_iterator = const std::string*;

    TextList() noexcept {}
    TextList(std::initializer_list<std::string> entries) : TextList(entries.begin(), entries.end()) {}
    TextList(const std::vector<std::string>& entries) : TextList(entries.begin(), entries.end()) {}
    TextList(std::vector<std::string>&& entries)
        : TextList(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())) {}
    TextList(size_type count, const std::string& entry) {
        reserve(count);
        for (size_type i = 0; i < count; ++i) emplace_back(entry);
    }
    template <std::input_iterator Iterator>
    TextList(Iterator first, Iterator last) {
        if constexpr (std::forward_iterator<Iterator>) reserve(static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    // Copies and moves keep the "no value" state of an optional list; a moved-from list
    // is empty.
    TextList(const TextList& other) : TextList(other.begin(), other.end()) {
        if (other.isNull()) block_ = nullBlock();
    }
    TextList(TextList&& other) noexcept { take(other); }
    TextList& operator=(const TextList& other) {
        if (this != &other) *this = TextList(other);
        return *this;
    }
    TextList& operator=(TextList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    TextList& operator=(std::initializer_list<std::string> entries) { return *this = TextList(entries); }
    TextList& operator=(const std::vector<std::string>& entries) { return *this = TextList(entries); }
    TextList& operator=(std::vector<std::string>&& entries) { return *this = TextList(std::move(entries)); }
    ~TextList() { release(); }

    size_type size() const noexcept { return block_->size; }
    size_type capacity() const noexcept { return std::max<size_type>(1, block_->capacity); }
    bool empty() const noexcept { return block_->size == 0; }

    std::string* data() noexcept { return entries(); }
    const std::string* data() const noexcept { return entries(); }
    iterator begin() noexcept { return entries(); }
    iterator end() noexcept { return entries() + size(); }
    const_iterator begin() const noexcept { return entries(); }
    const_iterator end() const noexcept { return entries() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    std::string& operator[](size_type index) noexcept { return entries()[index]; }
    const std::string& operator[](size_type index) const noexcept { return entries()[index]; }
    std::string& at(size_type index) { return index < size() ? entries()[index] : outOfRange(); }
    const std::string& at(size_type index) const { return index < size() ? entries()[index] : outOfRange(); }
    std::string& front() noexcept { return entries()[0]; }
    const std::string& front() const noexcept { return entries()[0]; }
    std::string& back() noexcept { return entries()[size() - 1]; }
    const std::string& back() const noexcept { return entries()[size() - 1]; }

    void reserve(size_type wanted) {
        if (wanted <= capacity()) return;
        Block* grown = allocate(wanted);
        std::string* target = entriesOf(grown);
        const size_type count = size();
        std::string* source = entries();
        for (size_type i = 0; i < count; ++i) new (target + i) std::string(std::move(source[i]));
        grown->size = static_cast<std::uint32_t>(count);
        release();
        block_ = grown;
    }
    template <class... Args>
    std::string& emplace_back(Args&&... args) {
        if (shared()) {  // nothing stored yet: the entry goes inline
            new (&single_) std::string(std::forward<Args>(args)...);
            block_ = oneBlock();
            return single_;
        }
        if (size() == capacity()) {
            // Made first: the arguments may refer to an entry that growing moves.
            std::string made(std::forward<Args>(args)...);
            reserve(capacity() * 2);
            return *new (entries() + block_->size++) std::string(std::move(made));
        }
        std::string* placed = new (entries() + block_->size) std::string(std::forward<Args>(args)...);
        ++block_->size;
        return *placed;
    }
    void push_back(const std::string& entry) { emplace_back(entry); }
    void push_back(std::string&& entry) { emplace_back(std::move(entry)); }
    void pop_back() noexcept {
        if (block_ == oneBlock()) {
            release();
            return;
        }
        std::destroy_at(entries() + size() - 1);
        --block_->size;
    }
    void clear() noexcept {
        if (!heap()) {
            if (block_ == oneBlock()) release();
            return;
        }
        std::destroy_n(entries(), size());
        block_->size = 0;
    }
    void swap(TextList& other) noexcept {
        TextList kept(std::move(other));
        other = std::move(*this);
        *this = std::move(kept);
    }
    friend void swap(TextList& a, TextList& b) noexcept { a.swap(b); }

    explicit operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

    friend bool operator==(const TextList& a, const TextList& b) { return std::ranges::equal(a, b); }
    friend bool operator==(const TextList& a, const std::vector<std::string>& b) { return std::ranges::equal(a, b); }
    friend std::strong_ordering operator<=>(const TextList& a, const TextList& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    template <class>
    friend class Nullable;

    struct Block {
        std::uint32_t size;
        std::uint32_t capacity;
    };
    static_assert(sizeof(Block) % alignof(std::string) == 0);

    // Shared blocks that are never written or freed, one per state without a heap block:
    // no entries, the "no value" state of an optional list, one entry held inline.
    // Constant, so that the compiler knows what they hold.
    static constexpr Block empty_{0, 0};
    static constexpr Block null_{0, 0};
    static constexpr Block one_{1, 0};
    static Block* emptyBlock() noexcept { return const_cast<Block*>(&empty_); }
    static Block* nullBlock() noexcept { return const_cast<Block*>(&null_); }
    static Block* oneBlock() noexcept { return const_cast<Block*>(&one_); }

    explicit TextList(Detail::NullState) noexcept : block_(nullBlock()) {}
    bool isNull() const noexcept { return block_ == &null_; }
    // No entry and no block.
    bool shared() const noexcept { return block_ == &empty_ || block_ == &null_; }
    bool heap() const noexcept { return !shared() && block_ != &one_; }

    static std::string* entriesOf(Block* block) noexcept {
        return static_cast<std::string*>(static_cast<void*>(reinterpret_cast<char*>(block) + sizeof(Block)));
    }
    std::string* entries() const noexcept {
        return block_ == &one_ ? const_cast<std::string*>(&single_) : entriesOf(block_);
    }
    static Block* allocate(size_type capacity) {
        auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(std::string)));
        block->size = 0;
        block->capacity = static_cast<std::uint32_t>(capacity);
        return block;
    }
    // Leaves the list empty (or without a value, if it had none).
    void release() noexcept {
        if (block_ == &one_) {
            std::destroy_at(&single_);
        } else if (heap()) {
            std::destroy_n(entriesOf(block_), block_->size);
            ::operator delete(block_);
        } else {
            return;
        }
        block_ = emptyBlock();
    }
    // Takes over the entries of a list whose own were released or never made.
    void take(TextList& other) noexcept {
        if (other.block_ == &one_) {
            new (&single_) std::string(std::move(other.single_));
            other.release();
            block_ = oneBlock();
            return;
        }
        block_ = other.block_;
        if (!other.isNull()) other.block_ = emptyBlock();
    }
    [[noreturn]] static std::string& outOfRange() { throw std::out_of_range("TextList::at"); }

    union {
        std::string single_;  // alive while block_ is the one-entry block
    };
    Block* block_ = emptyBlock();
};

}  // namespace TraceCore
