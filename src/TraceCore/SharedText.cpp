#include "TraceCore/SharedText.hpp"

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace TraceCore::Detail {

namespace {

TextBlock* allocate(std::size_t size, std::uint32_t pooled, std::size_t hash) {
    if (size >= (std::size_t{1} << 31)) throw std::length_error("text too long to share");
    void* memory = ::operator new(sizeof(TextBlock) + size);
    return new (memory) TextBlock{{1}, static_cast<std::uint32_t>(size << 1) | pooled, hash};
}

TextBlock* allocate(std::string_view text, std::uint32_t pooled, std::size_t hash) {
    TextBlock* block = allocate(text.size(), pooled, hash);
    if (!text.empty()) std::memcpy(block->room(), text.data(), text.size());
    return block;
}

void release(TextBlock* block) noexcept {
    block->~TextBlock();
    ::operator delete(block);
}

// One part of the pool: an open-addressing table of blocks (linear probing, no node per
// entry), under its own lock. The shard and the slot come from different bits of the hash.
struct Shard {
    std::mutex mutex;
    std::vector<TextBlock*> slots;
    std::size_t used = 0;

    std::size_t mask() const noexcept { return slots.size() - 1; }

    void grow() {
        std::vector<TextBlock*> old(slots.empty() ? 64 : slots.size() * 2, nullptr);
        old.swap(slots);
        for (TextBlock* block : old) {
            if (!block) continue;
            std::size_t slot = block->hash & mask();
            while (slots[slot]) slot = (slot + 1) & mask();
            slots[slot] = block;
        }
    }

    // Empties the slot, moving later entries of its run back so that every probe still
    // finds them.
    void erase(std::size_t hole) noexcept {
        for (std::size_t next = (hole + 1) & mask(); slots[next]; next = (next + 1) & mask()) {
            const std::size_t home = slots[next]->hash & mask();
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (stays) continue;
            slots[hole] = slots[next];
            hole = next;
        }
        slots[hole] = nullptr;
        --used;
    }
};

constexpr std::size_t shardCount = 16;

// Never destroyed: blocks held by static objects may outlive every other static.
Shard& shardOf(std::size_t hash) {
    static Shard* const shards = new Shard[shardCount];
    return shards[(hash >> 56) % shardCount];
}

}  // namespace

TextBlock* TextBlock::make(std::string_view text) { return allocate(text, 0, 0); }
TextBlock* TextBlock::make(std::size_t size) { return allocate(size, 0, 0); }

// A block whose count has reached 0 is dying: only its last holder's release takes it out
// of the table, so a lookup never revives it but puts a fresh block in its slot.
TextBlock* TextBlock::pooled(std::string_view text) { return pooled(text, std::hash<std::string_view>{}(text)); }

TextBlock* TextBlock::pooled(std::string_view text, std::size_t hash) {
    Shard& shard = shardOf(hash);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.slots.empty()) shard.grow();
    std::size_t slot = hash & shard.mask();
    for (; shard.slots[slot]; slot = (slot + 1) & shard.mask()) {
        TextBlock* held = shard.slots[slot];
        if (!held->holds(text, hash)) continue;
        std::uint32_t count = held->count.load(std::memory_order_relaxed);
        while (count != 0) {
            if (held->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return held;
        }
        TextBlock* made = allocate(text, 1, hash);
        shard.slots[slot] = made;
        return made;
    }
    TextBlock* made = allocate(text, 1, hash);
    shard.slots[slot] = made;
    if (++shard.used * 2 > shard.slots.size()) shard.grow();
    return made;
}

void TextBlock::destroy(TextBlock* block) noexcept {
    if (!block->pooled() && block->hash != 0) {
        const std::size_t chunk = block->hash;
        block->~TextBlock();
        TextChunks::dropBlock(chunk);
        return;
    }
    if (block->pooled()) {
        Shard& shard = shardOf(block->hash);
        const std::lock_guard<std::mutex> lock(shard.mutex);
        for (std::size_t slot = block->hash & shard.mask(); shard.slots[slot]; slot = (slot + 1) & shard.mask()) {
            if (shard.slots[slot] == block) {
                shard.erase(slot);
                break;
            }
        }
    }
    release(block);
}

// The cache holds each of its blocks once, plus the spare holds it has reserved; a block
// whose count would reach 0 only as the cache lets go is destroyed then, as by any holder.
PoolCache::~PoolCache() {
    for (Entry& entry : slots_)
        if (entry.block) entry.block->drop(entry.spare + 1);
}

TextBlock* PoolCache::pooled(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    if (slots_.empty()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    for (; slots_[slot].block; slot = (slot + 1) & mask) {
        Entry& entry = slots_[slot];
        TextBlock* held = entry.block;
        if (!held->holds(text, hash)) continue;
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
    slots_[slot].block = block;
    if (++used_ * 2 > slots_.size()) grow();
    return block;
}

void PoolCache::grow() {
    std::vector<Entry> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Entry& entry : old) {
        if (!entry.block) continue;
        std::size_t slot = entry.block->hash & mask;
        while (slots_[slot].block) slot = (slot + 1) & mask;
        slots_[slot] = entry;
    }
}

// A chunk's count is its live blocks, plus a large bias while the maker may add more; the
// maker takes the bias off, less the blocks it made, when it is done with the chunk.
struct alignas(alignof(TextBlock)) TextChunks::Chunk {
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
    if (size >= (std::size_t{1} << 31)) throw std::length_error("text too long to share");
    if (static_cast<std::size_t>(end_ - next_) < need) {
        close();
        const std::size_t bytes = rounded(sizeof(Chunk)) + std::max(size_, need);
        char* memory = static_cast<char*>(::operator new(bytes));
        chunk_ = new (memory) Chunk{{makerBias}};
        next_ = memory + rounded(sizeof(Chunk));
        end_ = memory + bytes;
        made_ = 0;
        size_ = largestChunk;  // an array with more text than expected takes the largest chunks
    }
    TextBlock* block =
        new (next_) TextBlock{{1}, static_cast<std::uint32_t>(size << 1), reinterpret_cast<std::size_t>(chunk_)};
    next_ += need;
    ++made_;
    return block;
}

void TextChunks::close() noexcept {
    if (!chunk_) return;
    const std::uint32_t release = makerBias - made_;
    if (chunk_->count.fetch_sub(release, std::memory_order_acq_rel) == release) {
        chunk_->~Chunk();
        ::operator delete(chunk_);
    }
    chunk_ = nullptr;
    next_ = end_ = nullptr;
}

void TextChunks::dropBlock(std::size_t address) noexcept {
    Chunk* chunk = reinterpret_cast<Chunk*>(address);
    if (chunk->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        chunk->~Chunk();
        ::operator delete(chunk);
    }
}

}  // namespace TraceCore::Detail
