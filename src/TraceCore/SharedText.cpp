#include "TraceCore/SharedText.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace TraceCore::Detail {

namespace {

using Home = TextBlock::Home;

void checkSize(std::size_t size) {
    if (size > TextBlock::maxSize) throw std::length_error("text too long to share");
}

std::uint32_t bitsOf(std::size_t size, Home home) noexcept {
    return static_cast<std::uint32_t>(size << 2) | static_cast<std::uint32_t>(home);
}

TextBlock* allocate(std::size_t size, Home home, std::size_t hash) {
    checkSize(size);
    void* memory = ::operator new(sizeof(TextBlock) + size);
    return new (memory) TextBlock{{1}, bitsOf(size, home), hash};
}

TextBlock* allocate(std::string_view text, Home home, std::size_t hash) {
    TextBlock* block = allocate(text.size(), home, hash);
    if (!text.empty()) std::memcpy(block->room(), text.data(), text.size());
    return block;
}

void release(TextBlock* block) noexcept {
    block->~TextBlock();
    ::operator delete(block);
}

std::size_t hashOf(const TextBlock* block) noexcept { return block->hash; }

// One part of the pool: a table of blocks under its own lock. The shard and the slot come
// from different bits of the hash.
struct Shard {
    std::mutex mutex;
    OpenTable<TextBlock*, 64> blocks;
};

constexpr std::size_t shardCount = 16;

// Never destroyed: blocks held by static objects may outlive every other static.
Shard& shardOf(std::size_t hash) {
    static Shard* const shards = new Shard[shardCount];
    return shards[(hash >> 56) % shardCount];
}

}  // namespace

TextBlock* TextBlock::make(std::string_view text) { return allocate(text, Home::own, 0); }
TextBlock* TextBlock::make(std::size_t size) { return allocate(size, Home::own, 0); }

TextBlock* TextBlock::pooled(std::string_view text) { return pooled(text, TextHash{}(text)); }

// A block whose count has reached 0 is dying: only its last holder's release takes it out
// of the table, so a lookup never revives it but puts a fresh block in its slot.
TextBlock* TextBlock::pooled(std::string_view text, std::size_t hash) {
    Shard& shard = shardOf(hash);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    TextBlock*& slot = shard.blocks.place(hash, [&](const TextBlock* held) { return held->holds(text, hash); });
    if (TextBlock* held = slot) {
        std::uint32_t count = held->count.load(std::memory_order_relaxed);
        while (count != 0) {
            if (held->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return held;
        }
        slot = allocate(text, Home::pool, hash);
        return slot;
    }
    TextBlock* made = allocate(text, Home::pool, hash);
    slot = made;
    shard.blocks.added(hashOf);
    return made;
}

void TextBlock::destroy(TextBlock* block) noexcept {
    switch (block->home()) {
    case Home::chunk: TextChunks::dropBlock(block); return;
    case Home::pool: {
        Shard& shard = shardOf(block->hash);
        const std::lock_guard<std::mutex> lock(shard.mutex);
        if (TextBlock** slot = shard.blocks.find(block->hash, [block](const TextBlock* held) { return held == block; }))
            shard.blocks.erase(*slot, hashOf);
        break;
    }
    case Home::own: break;
    }
    release(block);
}

// The cache holds each of its blocks once, plus the spare holds it has reserved; a block
// whose count would reach 0 only as the cache lets go is destroyed then, as by any holder.
PoolCache::~PoolCache() {
    entries_.forEach([](const Entry& entry) { entry.block->drop(entry.spare + 1); });
}

TextBlock* PoolCache::pooled(std::string_view text) {
    const std::size_t hash = TextHash{}(text);
    Entry& entry = entries_.place(hash, [&](const Entry& held) { return held.block->holds(text, hash); });
    if (TextBlock* held = entry.block) {
        if (entry.spare == 0) {
            // Larger steps for a text met often; a text met once costs one more step only.
            held->count.fetch_add(entry.step, std::memory_order_relaxed);
            entry.spare = entry.step;
            entry.step = std::min<std::uint32_t>(entry.step * 2, 1024);
        }
        --entry.spare;
        return held;
    }
    // The cache's own hold, then the caller's.
    TextBlock* block = TextBlock::pooled(text, hash);
    block->hold();
    entry.block = block;
    entries_.added([](const Entry& held) { return hashOf(held.block); });
    return block;
}

// A chunk's count is its live blocks, plus a large bias while the maker may add more; the
// maker takes the bias off, less the blocks it made, when it is done with the chunk.
struct alignas(alignof(TextBlock)) TextChunk {
    std::atomic<std::uint32_t> count;
};

namespace {

constexpr std::uint32_t makerBias = std::uint32_t{1} << 31;
constexpr std::size_t smallestChunk = 1024, largestChunk = 16384;

std::size_t rounded(std::size_t bytes) noexcept { return (bytes + alignof(TextBlock) - 1) & ~(alignof(TextBlock) - 1); }

}  // namespace

TextChunks::TextChunks(std::size_t expected) noexcept
    : size_(std::clamp(rounded(expected), smallestChunk, largestChunk)) {}

TextBlock* TextChunks::make(std::size_t size) {
    const std::size_t need = rounded(sizeof(TextBlock) + size);
    // A long text would leave most of a chunk unused: it gets a block of its own.
    if (need > largestChunk / 4) return TextBlock::make(size);
    if (static_cast<std::size_t>(end_ - next_) < need) {
        close();
        const std::size_t bytes = rounded(sizeof(TextChunk)) + std::max(size_, need);
        char* memory = static_cast<char*>(::operator new(bytes));
        chunk_ = new (memory) TextChunk{{makerBias}};
        next_ = memory + rounded(sizeof(TextChunk));
        end_ = memory + bytes;
        made_ = 0;
        size_ = largestChunk;  // an array with more text than expected takes the largest chunks
    }
    TextBlock* block = new (next_) TextBlock{{1}, bitsOf(size, Home::chunk), {}};
    block->chunk = chunk_;
    next_ += need;
    ++made_;
    return block;
}

void TextChunks::close() noexcept {
    if (!chunk_) return;
    drop(chunk_, makerBias - made_);
    chunk_ = nullptr;
    next_ = end_ = nullptr;
}

void TextChunks::dropBlock(TextBlock* block) noexcept {
    TextChunk* const chunk = block->chunk;
    block->~TextBlock();
    drop(chunk, 1);
}

void TextChunks::drop(TextChunk* chunk, std::uint32_t holders) noexcept {
    if (chunk->count.fetch_sub(holders, std::memory_order_acq_rel) != holders) return;
    chunk->~TextChunk();
    ::operator delete(chunk);
}

}  // namespace TraceCore::Detail
