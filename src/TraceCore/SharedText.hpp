#pragma once
// Text that many spans hold alike (application, operation name, connection, source
// frames): one pointer wide, every copy sharing one immutable counted block. Text of up
// to 7 bytes stays inline. pooled() turns a text into the one block the process keeps
// for it, so that equal texts decoded at different times, on any thread, are held once;
// a pooled block leaves the pool with its last holder.
//
// It reads as a std::string_view (TextLike). The counts are atomic: restore readies
// spans on several threads at once.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "TraceCore/OpenTable.hpp"
#include "TraceCore/Optional.hpp"
#include "TraceCore/TextLike.hpp"

namespace TraceCore {

namespace Detail {

struct TextChunk;

// The header of a counted text; the bytes follow it. A block lives in one of three
// homes, told by its bits: an allocation of its own; the pool, which finds it again by the
// hash of its text; or a chunk of many blocks (TextChunks), freed with the last of them.
struct TextBlock {
    enum class Home : std::uint32_t { own, pool, chunk };

    std::atomic<std::uint32_t> count;
    std::uint32_t bits;  // size << 2 | home
    union {
        std::size_t hash;  // of the text, for a block in the pool (0 for one of its own)
        TextChunk* chunk;  // for a block in a chunk
    };

    // The longest text a block holds.
    static constexpr std::size_t maxSize = (std::size_t{1} << 30) - 1;

    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::size_t size() const noexcept { return bits >> 2; }
    Home home() const noexcept { return static_cast<Home>(bits & 3); }
    bool pooled() const noexcept { return home() == Home::pool; }
    // Whether this pooled block is the one for `text` (whose hash is given).
    bool holds(std::string_view text, std::size_t textHash) const noexcept {
        return hash == textHash && size() == text.size() && std::memcmp(this->text(), text.data(), text.size()) == 0;
    }

    // A block of its own (count 1), not pooled: with the text, or with room for `size`
    // bytes that the caller writes before anyone else sees the block.
    static TextBlock* make(std::string_view text);
    static TextBlock* make(std::size_t size);
    char* room() noexcept { return reinterpret_cast<char*>(this + 1); }
    // The pool's block for the text, with one more holder.
    static TextBlock* pooled(std::string_view text);
    static TextBlock* pooled(std::string_view text, std::size_t hash);

    void hold() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
    void drop() noexcept { drop(1); }
    void drop(std::uint32_t holders) noexcept {
        if (count.fetch_sub(holders, std::memory_order_acq_rel) == holders) destroy(this);
    }

private:
    static void destroy(TextBlock* block) noexcept;
};

static_assert(sizeof(TextBlock) == 16);

// Makes the blocks of many short-lived texts, those of one decoded array (which the
// history replaces by pooled copies), out of a few larger allocations: one allocation
// for many texts costs less than one each. Every block keeps its own count and may go to
// any thread; a chunk is freed with the last of its blocks once the maker is done.
class TextChunks {
public:
    // `expected`: about how many bytes of text will be made, for the first chunk's size.
    explicit TextChunks(std::size_t expected) noexcept;
    TextChunks(const TextChunks&) = delete;
    TextChunks& operator=(const TextChunks&) = delete;
    ~TextChunks() { close(); }

    // As TextBlock::make(size), in a chunk.
    TextBlock* make(std::size_t size);

private:
    friend struct TextBlock;
    // Gives up the maker's hold on the current chunk.
    void close() noexcept;
    // Lets go of a block of a chunk, and of the chunk with its last block.
    static void dropBlock(TextBlock* block) noexcept;
    // Takes holders off the chunk's count; the last one frees it.
    static void drop(TextChunk* chunk, std::uint32_t holders) noexcept;

    TextChunk* chunk_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::uint32_t made_ = 0;
    std::size_t size_;
};

// The pool's blocks as one thread looks the same few texts up again and again (the spans
// of one batch, most of them with the same names and frames): each text goes to the
// pool's locked table once, and its holders are counted in a few large steps instead of
// one at a time, so that threads readying batches at once do not queue on the same lock
// and the same counts. The unused holds go back when the cache goes.
class PoolCache {
public:
    PoolCache() = default;
    PoolCache(const PoolCache&) = delete;
    PoolCache& operator=(const PoolCache&) = delete;
    ~PoolCache();

    // As TextBlock::pooled.
    TextBlock* pooled(std::string_view text);

private:
    struct Entry {
        TextBlock* block = nullptr;
        std::uint32_t spare = 0;  // holds taken and not yet handed out
        std::uint32_t step = 1;   // the next reservation's size

        explicit operator bool() const noexcept { return block != nullptr; }
    };

    OpenTable<Entry, 64> entries_;
};

}  // namespace Detail

class SharedText : public Detail::TextLike<SharedText> {
public:
    static constexpr std::size_t inlineCapacity = 7;

    SharedText() noexcept = default;
    explicit SharedText(std::string_view text) : bits_(encode(text)) {}
    explicit SharedText(const char* text) : SharedText(std::string_view(text)) {}
    explicit SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const SharedText& other) noexcept : bits_(other.bits_) {
        if (const auto block = other.block()) block->hold();
    }
    // A moved-from text is empty (or stays without a value, if it had none).
    SharedText(SharedText&& other) noexcept : bits_(other.bits_) {
        if (other.block()) other.bits_ = emptyBits;
    }
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    SharedText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~SharedText() {
        if (const auto held = block()) held->drop();
    }

    void clear() noexcept { SharedText().swap(*this); }
    // Replaces the text; the given view may point into this one.
    void assign(std::string_view text) { SharedText(text).swap(*this); }

    // The same text, its block made in `chunks`.
    SharedText(std::string_view text, Detail::TextChunks& chunks) {
        if (text.size() <= inlineCapacity) {
            bits_ = encode(text);
            return;
        }
        Detail::TextBlock* block = chunks.make(text.size());
        std::memcpy(block->room(), text.data(), text.size());
        bits_ = reinterpret_cast<std::uintptr_t>(block);
    }

    // A text of `size` bytes that `fill(char*)` writes; a block is made in `chunks` if given.
    template <class Fill>
    static SharedText filled(std::size_t size, Fill&& fill, Detail::TextChunks* chunks = nullptr) {
        SharedText made;
        if (size > inlineCapacity) {
            Detail::TextBlock* block = chunks ? chunks->make(size) : Detail::TextBlock::make(size);
            made.bits_ = reinterpret_cast<std::uintptr_t>(block);
            fill(block->room());
        } else {
            fill(reinterpret_cast<char*>(&made.bits_) + 1);
            made.bits_ |= (size << 1) | 1;
        }
        return made;
    }

    // The same text, held in the process's pool (looked up through `cache` if given).
    SharedText pooled(Detail::PoolCache* cache = nullptr) const {
        if (!block() || block()->pooled()) return *this;
        SharedText shared;
        Detail::TextBlock* held = cache ? cache->pooled(view()) : Detail::TextBlock::pooled(view());
        shared.bits_ = reinterpret_cast<std::uintptr_t>(held);
        return shared;
    }

    std::string_view view() const noexcept {
        if (const auto held = block()) return {held->text(), held->size()};
        return {reinterpret_cast<const char*>(&bits_) + 1, (bits_ & 0xFF) >> 1};
    }

    // Both hold the very same block (or inline bytes): equal without reading the text.
    bool sameStorage(const SharedText& other) const noexcept { return bits_ == other.bits_; }

    void swap(SharedText& other) noexcept { std::swap(bits_, other.bits_); }
    friend void swap(SharedText& a, SharedText& b) noexcept { a.swap(b); }

private:
    template <class>
    friend class Nullable;
    friend class TextList;

    static_assert(std::endian::native == std::endian::little, "the inline bytes follow the tag byte");

    // Inline: the low byte is size << 1 | 1, the text follows in the next bytes. A block
    // pointer has its low bit clear; 0 is the "no value" state of an optional text.
    static constexpr std::uintptr_t emptyBits = 1;

    explicit SharedText(Detail::NullState) noexcept : bits_(0) {}
    bool isNull() const noexcept { return bits_ == 0; }

    Detail::TextBlock* block() const noexcept {
        return (bits_ & 1) == 0 && bits_ != 0 ? reinterpret_cast<Detail::TextBlock*>(bits_) : nullptr;
    }
    static std::uintptr_t encode(std::string_view text) {
        if (text.size() > inlineCapacity) return reinterpret_cast<std::uintptr_t>(Detail::TextBlock::make(text));
        std::uintptr_t bits = 0;
        if (!text.empty()) std::memcpy(reinterpret_cast<char*>(&bits) + 1, text.data(), text.size());
        return bits | (text.size() << 1) | 1;
    }

    std::uintptr_t bits_ = emptyBits;
};

static_assert(sizeof(SharedText) == 8);

}  // namespace TraceCore

template <>
struct std::hash<TraceCore::SharedText> : TraceCore::TextHash {};
