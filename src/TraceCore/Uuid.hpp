#pragma once
// A 128-bit universally unique identifier: random version 4 values for new workspaces,
// exported files and anonymised traces, read and written in the hyphenated 36-character form.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TraceCore {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil value (all zero).
    constexpr Uuid() noexcept = default;
    constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A fresh version 4 value from the system's cryptographic random source. Throws
    // std::runtime_error when that source cannot deliver.
    static Uuid random();
    // The 8-4-4-4-12 hexadecimal form, either case; nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text) noexcept;

    // Upper-case hyphenated form, 36 characters.
    std::string string() const;
    const Bytes& bytes() const noexcept { return bytes_; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) noexcept = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) noexcept = default;

private:
    Bytes bytes_{};
};

}  // namespace TraceCore

template <>
struct std::hash<TraceCore::Uuid> {
    std::size_t operator()(const TraceCore::Uuid& uuid) const noexcept {
        std::size_t value = 0;
        for (auto byte : uuid.bytes()) value = value * 131 + byte;
        return value;
    }
};
