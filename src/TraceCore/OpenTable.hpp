#pragma once
// A hash table of small slots in one array (open addressing, linear probing), for the hot
// lookups where a node per entry would cost more than the entry: the shared-text pool, the
// ids of one build, the spans of one trace. It is never more than half full, so a probe
// soon meets a vacant slot.
//
// The table keeps slots only; what a slot stands for (a block, a position in the caller's
// array) is the caller's. So each call is told how to match a key or hash a slot, and the
// table holds no pointer into data that may move.
//
// Slot: small and trivially copyable; Slot{} is vacant and a slot tests false while vacant.
#include <bit>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace TraceCore {

template <class Slot, std::size_t firstCapacity = 16>
class OpenTable {
    static_assert(std::is_trivially_copyable_v<Slot>);
    static_assert(std::has_single_bit(firstCapacity));

public:
    OpenTable() noexcept = default;
    // Room for `count` entries: that many are added without growing.
    explicit OpenTable(std::size_t count) : slots_(capacityFor(count), Slot{}) {}
    OpenTable(const OpenTable&) = default;
    OpenTable& operator=(const OpenTable&) = default;
    // A moved-from table is empty.
    OpenTable(OpenTable&& other) noexcept : slots_(std::move(other.slots_)), used_(std::exchange(other.used_, 0)) {
        other.slots_.clear();
    }
    OpenTable& operator=(OpenTable&& other) noexcept {
        if (this != &other) {
            slots_ = std::move(other.slots_);
            other.slots_.clear();
            used_ = std::exchange(other.used_, 0);
        }
        return *this;
    }

    std::size_t size() const noexcept { return used_; }
    std::size_t capacity() const noexcept { return slots_.size(); }

    // The entry that `matches` accepts, searched from the home of `hash`; nullptr if none.
    template <class Matches>
    Slot* find(std::size_t hash, Matches&& matches) noexcept {
        return const_cast<Slot*>(std::as_const(*this).find(hash, matches));
    }
    template <class Matches>
    const Slot* find(std::size_t hash, Matches&& matches) const noexcept {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (!slot) return nullptr;
            if (matches(slot)) return &slot;
        }
    }

    // The entry that `matches` accepts, else the vacant slot where it belongs: the caller
    // writes the new entry there and then calls added(). Makes the first slots if need be.
    template <class Matches>
    Slot& place(std::size_t hash, Matches&& matches) {
        if (slots_.empty()) slots_.assign(firstCapacity, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (!slot || matches(slot)) return slot;
        }
    }

    // Counts the entry just written into the vacant slot place() gave. Past half full the
    // slots double, each entry going to the home that `hashOf(slot)` gives it; references
    // to slots are void then.
    template <class HashOf>
    void added(HashOf&& hashOf) {
        if (++used_ * 2 > slots_.size()) [[unlikely]]
            rehash(slots_.size() * 2, hashOf);
    }

    // Empties an entry's slot, moving later entries of its run back so that every probe
    // still finds them.
    template <class HashOf>
    void erase(Slot& slot, HashOf&& hashOf) noexcept {
        const std::size_t mask = slots_.size() - 1;
        std::size_t hole = static_cast<std::size_t>(&slot - slots_.data());
        for (std::size_t next = (hole + 1) & mask; slots_[next]; next = (next + 1) & mask) {
            const std::size_t home = hashOf(slots_[next]) & mask;
            // An entry whose home lies after the hole, up to where it stands, stays.
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (stays) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = Slot{};
        --used_;
    }

    // Visits every entry, in no particular order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const Slot& slot : slots_)
            if (slot) visit(slot);
    }

private:
    static std::size_t capacityFor(std::size_t count) noexcept {
        std::size_t capacity = firstCapacity;
        while (capacity < count * 2) capacity <<= 1;
        return capacity;
    }

    template <class HashOf>
    void rehash(std::size_t capacity, HashOf& hashOf) {
        std::vector<Slot> old(capacity, Slot{});
        old.swap(slots_);
        const std::size_t mask = capacity - 1;
        for (const Slot& slot : old) {
            if (!slot) continue;
            std::size_t at = hashOf(slot) & mask;
            while (slots_[at]) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace TraceCore
