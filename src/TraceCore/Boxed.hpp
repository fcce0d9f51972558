/*
 * Owns at most one heap object through a single raw pointer, where null means empty; the
 * accessors, comparisons and assignments branch on that pointer. Construction from a value or a
 * full std::optional allocates, and copying allocates a second object. Moving between boxes only
 * hands the pointer over, so the source becomes empty, whereas a moved-from std::optional stays
 * engaged. Assigning a value to a full box reuses its object, while emplace and move assignment
 * replace it.
 */
#pragma once
// An optional value kept on the heap: one pointer wide, for members that are large and
// usually absent. It reads and writes like std::optional; a copy copies the value.
#include <compare>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

namespace TraceCore {

// Declared ahead of its definition because the isBoxed specialisation below has to name it.
template <class T>
class Boxed;

namespace Detail {
// Matches only the bare type, so `const Boxed<int>&` would give false; Plain therefore strips
// references and cv-qualifiers before asking.
template <class U>
inline constexpr bool isBoxed = false;
template <class U>
inline constexpr bool isBoxed<Boxed<U>> = true;
template <class U>
inline constexpr bool isStdOptional = false;
template <class U>
inline constexpr bool isStdOptional<std::optional<U>> = true;

// A plain value to construct, assign or compare with, as opposed to another optional.
template <class U>
concept Plain = !isBoxed<std::remove_cvref_t<U>> && !isStdOptional<std::remove_cvref_t<U>> &&
                !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
                !std::same_as<std::remove_cvref_t<U>, std::in_place_t>;
}  // namespace Detail

template <class T>
class Boxed {
    // Storage is one `new T` paired with one `delete`, which an array type would break, and a
    // const T could not be assigned in place.
    static_assert(std::is_object_v<T> && !std::is_array_v<T> && !std::is_const_v<T>);

public:
    using value_type = T;

    constexpr Boxed() noexcept = default;
    constexpr Boxed(std::nullopt_t) noexcept {}
    Boxed(const Boxed& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
    // Nulling the source leaves its destructor nothing to delete, so the object has one owner
    // throughout.
    Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    template <class... Args>
        requires std::constructible_from<T, Args...>
    explicit Boxed(std::in_place_t, Args&&... args) : value_(new T(std::forward<Args>(args)...)) {}
    // Without Plain, a non-const Boxed lvalue would deduce U as Boxed& and could be preferred to
    // the copy constructor. The conversion is implicit only where U converts implicitly to T.
    template <class U = T>
        requires Detail::Plain<U> && std::constructible_from<T, U&&>
    explicit(!std::convertible_to<U&&, T>) Boxed(U&& value) : value_(new T(std::forward<U>(value))) {}
    template <class U>
        requires std::constructible_from<T, const U&>
    explicit(!std::convertible_to<const U&, T>) Boxed(const std::optional<U>& other)
        : value_(other ? new T(*other) : nullptr) {}
    // Moves from the contained value only: the source optional stays engaged, holding a moved-from
    // value.
    template <class U>
        requires std::constructible_from<T, U&&>
    explicit(!std::convertible_to<U&&, T>) Boxed(std::optional<U>&& other)
        : value_(other ? new T(std::move(*other)) : nullptr) {}
    ~Boxed() { delete value_; }

    Boxed& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    // When both sides are full, T's own assignment runs on the existing object, so pointers to it
    // stay valid. When this side is empty, a throwing copy leaves it empty.
    Boxed& operator=(const Boxed& other) {
        if (this == &other) return *this;
        if (!other.value_) {
            reset();
        } else if (value_) {
            *value_ = *other.value_;
        } else {
            value_ = new T(*other.value_);
        }
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept {
        // On self-move the delete would destroy the very value being kept.
        if (this != &other) {
            delete value_;
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    // Needs T both constructible and assignable from U, because only at run time is it known which
    // of the two happens.
    template <class U = T>
        requires Detail::Plain<U> && std::constructible_from<T, U&&> && std::assignable_from<T&, U&&>
    Boxed& operator=(U&& value) {
        if (value_) {
            *value_ = std::forward<U>(value);
        } else {
            value_ = new T(std::forward<U>(value));
        }
        return *this;
    }
    template <class U>
        requires std::constructible_from<T, const U&> && std::assignable_from<T&, const U&>
    Boxed& operator=(const std::optional<U>& other) {
        if (!other) {
            reset();
        } else {
            *this = *other;
        }
        return *this;
    }
    template <class U>
        requires std::constructible_from<T, U&&> && std::assignable_from<T&, U&&>
    Boxed& operator=(std::optional<U>&& other) {
        if (!other) {
            reset();
        } else {
            *this = std::move(*other);
        }
        return *this;
    }

    // The value is made before the old one goes, so the arguments may refer to it.
    template <class... Args>
        requires std::constructible_from<T, Args...>
    T& emplace(Args&&... args) {
        // If this constructor throws, value_ is untouched and the old value survives.
        T* made = new T(std::forward<Args>(args)...);
        delete value_;
        value_ = made;
        return *value_;
    }
    template <class U, class... Args>
        requires std::constructible_from<T, std::initializer_list<U>&, Args...>
    T& emplace(std::initializer_list<U> list, Args&&... args) {
        T* made = new T(list, std::forward<Args>(args)...);
        delete value_;
        value_ = made;
        return *value_;
    }
    void reset() noexcept {
        delete value_;
        // Must be nulled after the delete, or the destructor would free the object again.
        value_ = nullptr;
    }
    // Exchanges ownership without touching either T, so references follow their values into the
    // other box.
    void swap(Boxed& other) noexcept { std::swap(value_, other.value_); }
    friend void swap(Boxed& a, Boxed& b) noexcept { a.swap(b); }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return value_ != nullptr; }

    // Unchecked: the box must be full. Use value() to get an exception instead.
    T& operator*() & noexcept { return *value_; }
    const T& operator*() const& noexcept { return *value_; }
    T&& operator*() && noexcept { return std::move(*value_); }
    T* operator->() noexcept { return value_; }
    const T* operator->() const noexcept { return value_; }

    // fail() is declared to return T& so that both arms are lvalues of one type and no copy is
    // made.
    T& value() & { return value_ ? *value_ : fail(); }
    const T& value() const& { return value_ ? *value_ : fail(); }
    T&& value() && { return std::move(value_ ? *value_ : fail()); }
    template <class U>
    T value_or(U&& fallback) const& {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    // Moves the value out but leaves the box full, holding a moved-from T.
    template <class U>
    T value_or(U&& fallback) && {
        return value_ ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
    }

    // Explicit, so that no call site silently gets a temporary copy (and a pointer into it).
    explicit operator std::optional<T>() const& { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    explicit operator std::optional<T>() && {
        return value_ ? std::optional<T>(std::move(*value_)) : std::nullopt;
    }

    friend bool operator==(const Boxed& a, std::nullopt_t) noexcept { return !a.value_; }
    // Empty gives false <=> false, equal; full gives true <=> false, greater. Nothing orders below
    // nullopt.
    friend std::strong_ordering operator<=>(const Boxed& a, std::nullopt_t) noexcept {
        return a.has_value() <=> false;
    }

    template <class U>
        requires requires(const T& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    // Two empty boxes are equal, and the values are compared only when both exist.
    friend bool operator==(const Boxed& a, const Boxed<U>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    template <class U>
        requires requires(const T& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    friend bool operator==(const Boxed& a, const std::optional<U>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    template <class U>
        requires Detail::Plain<U> && requires(const T& t, const U& u) {
            { t == u } -> std::convertible_to<bool>;
        }
    friend bool operator==(const Boxed& a, const U& b) {
        return a.has_value() && *a == b;
    }

    // An empty box sorts before every full one: empty against 5 is false <=> true, which is less.
    template <class U>
        requires std::three_way_comparable_with<T, U>
    friend std::compare_three_way_result_t<T, U> operator<=>(const Boxed& a, const Boxed<U>& b) {
        if (a.has_value() && b.has_value()) return *a <=> *b;
        return a.has_value() <=> b.has_value();
    }
    template <class U>
        requires Detail::Plain<U> && std::three_way_comparable_with<T, U>
    friend std::compare_three_way_result_t<T, U> operator<=>(const Boxed& a, const U& b) {
        return a.has_value() ? *a <=> b : std::strong_ordering::less;
    }

private:
    [[noreturn]] static T& fail() { throw std::bad_optional_access(); }

    // Sole owner of the object; null when empty.
    T* value_ = nullptr;
};

}  // namespace TraceCore
