#pragma once
// Optional values smaller than std::optional, for records that hold many optional members
// of which most are absent. Both read and write like std::optional:
// - Boxed<T> keeps a present value on the heap and is one pointer wide;
// - Nullable<T> is exactly as wide as T, for a T that keeps a "no value" state of its own
//   (Id, ShortText, SharedText, TextList).
#include <compare>
#include <concepts>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

namespace TraceCore {

template <class T>
class Boxed;
template <class T>
class Nullable;

namespace Detail {

template <class U>
inline constexpr bool ours = false;
template <class U>
inline constexpr bool ours<Boxed<U>> = true;
template <class U>
inline constexpr bool ours<Nullable<U>> = true;
template <class U>
inline constexpr bool optionalLike = ours<U>;
template <class U>
inline constexpr bool optionalLike<std::optional<U>> = true;

// A value to construct, assign or compare with, as opposed to another optional.
template <class U>
concept Plain = !optionalLike<std::remove_cvref_t<U>> && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> &&
                !std::same_as<std::remove_cvref_t<U>, std::in_place_t>;

template <class A, class B>
concept EqualityComparableWith = requires(const A& a, const B& b) {
    { a == b } -> std::convertible_to<bool>;
};

// Passed to the constructor of a type that has a "no value" state, to make that state.
struct NullState {
    explicit NullState() = default;
};

// What Boxed and Nullable share: reading the value and comparing. Derived supplies
// pointer(), the value or nullptr.
template <class Derived, class T>
class OptionalAccess {
public:
    using value_type = T;

    bool has_value() const noexcept { return self().pointer() != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() & noexcept { return *self().pointer(); }
    const T& operator*() const& noexcept { return *self().pointer(); }
    T&& operator*() && noexcept { return std::move(*self().pointer()); }
    T* operator->() noexcept { return self().pointer(); }
    const T* operator->() const noexcept { return self().pointer(); }

    T& value() & { return has_value() ? **this : fail(); }
    const T& value() const& { return has_value() ? **this : fail(); }
    T&& value() && { return std::move(has_value() ? **this : fail()); }
    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    // Explicit, so that no call site silently gets a temporary copy (and a pointer into it).
    template <class U>
        requires std::constructible_from<U, const T&>
    explicit operator std::optional<U>() const& {
        return has_value() ? std::optional<U>(std::in_place, **this) : std::nullopt;
    }

    friend bool operator==(const Derived& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend std::strong_ordering operator<=>(const Derived& a, std::nullopt_t) noexcept {
        return a.has_value() <=> false;
    }

    template <class Other>
        requires ours<Other> && EqualityComparableWith<T, typename Other::value_type>
    friend bool operator==(const Derived& a, const Other& b) {
        return equal(a, b);
    }
    // More specialised than std::optional's own comparison with any value, which would
    // otherwise match as well.
    template <class U>
        requires EqualityComparableWith<T, U>
    friend bool operator==(const Derived& a, const std::optional<U>& b) {
        return equal(a, b);
    }
    template <class U>
        requires Plain<U> && EqualityComparableWith<T, U>
    friend bool operator==(const Derived& a, const U& b) {
        return a.has_value() && *a == b;
    }

    template <class Other>
        requires optionalLike<Other> && std::three_way_comparable_with<T, typename Other::value_type>
    friend std::compare_three_way_result_t<T, typename Other::value_type> operator<=>(const Derived& a,
                                                                                       const Other& b) {
        if (a.has_value() && b.has_value()) return *a <=> *b;
        return a.has_value() <=> b.has_value();
    }
    template <class U>
        requires Plain<U> && std::three_way_comparable_with<T, U>
    friend std::compare_three_way_result_t<T, U> operator<=>(const Derived& a, const U& b) {
        if (!a.has_value()) return std::strong_ordering::less;
        return *a <=> b;
    }

private:
    template <class Other>
    static bool equal(const Derived& a, const Other& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    [[noreturn]] static T& fail() { throw std::bad_optional_access(); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
};

}  // namespace Detail

template <class T>
class Boxed : public Detail::OptionalAccess<Boxed<T>, T> {
    static_assert(std::is_object_v<T> && !std::is_array_v<T> && !std::is_const_v<T>);

public:
    constexpr Boxed() noexcept = default;
    constexpr Boxed(std::nullopt_t) noexcept {}
    Boxed(const Boxed& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
    // Unlike std::optional, the source is left without a value: its box moved over.
    Boxed(Boxed&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    template <class... Args>
        requires std::constructible_from<T, Args...>
    explicit Boxed(std::in_place_t, Args&&... args) : value_(new T(std::forward<Args>(args)...)) {}
    template <class U = T>
        requires Detail::Plain<U> && std::constructible_from<T, U&&>
    explicit(!std::convertible_to<U&&, T>) Boxed(U&& value) : value_(new T(std::forward<U>(value))) {}
    template <class Other>
        requires Detail::optionalLike<std::remove_cvref_t<Other>> && (!std::same_as<std::remove_cvref_t<Other>, Boxed>) &&
                 std::constructible_from<T, decltype(*std::declval<Other&&>())>
    explicit(!std::convertible_to<decltype(*std::declval<Other&&>()), T>) Boxed(Other&& other)
        : value_(other ? new T(*std::forward<Other>(other)) : nullptr) {}
    ~Boxed() { delete value_; }

    Boxed& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    Boxed& operator=(const Boxed& other) {
        if (this != &other) assignFrom(other);
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept {
        if (this != &other) {
            delete value_;
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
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
    template <class Other>
        requires Detail::optionalLike<std::remove_cvref_t<Other>> && (!std::same_as<std::remove_cvref_t<Other>, Boxed>) &&
                 std::constructible_from<T, decltype(*std::declval<Other&&>())> &&
                 std::assignable_from<T&, decltype(*std::declval<Other&&>())>
    Boxed& operator=(Other&& other) {
        assignFrom(std::forward<Other>(other));
        return *this;
    }

    // The value is made before the old one goes, so the arguments may refer to it.
    template <class... Args>
        requires std::constructible_from<T, Args...>
    T& emplace(Args&&... args) {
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
        value_ = nullptr;
    }
    void swap(Boxed& other) noexcept { std::swap(value_, other.value_); }
    friend void swap(Boxed& a, Boxed& b) noexcept { a.swap(b); }

    T* pointer() noexcept { return value_; }
    const T* pointer() const noexcept { return value_; }

private:
    template <class Other>
    void assignFrom(Other&& other) {
        if (!other) {
            reset();
        } else if (value_) {
            *value_ = *std::forward<Other>(other);
        } else {
            value_ = new T(*std::forward<Other>(other));
        }
    }

    T* value_ = nullptr;
};

// T provides a constructor from Detail::NullState that makes its "no value" state, and
// isNull(); copies and moves of that state keep it. Both may be private to T if it
// befriends Nullable<T>.
template <class T>
class Nullable : public Detail::OptionalAccess<Nullable<T>, T> {
public:
    Nullable() noexcept : value_(Detail::NullState{}) {}
    Nullable(std::nullopt_t) noexcept : Nullable() {}
    Nullable(const Nullable&) = default;
    Nullable(Nullable&&) noexcept = default;
    template <class... Args>
        requires std::constructible_from<T, Args...>
    explicit Nullable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    // Implicit even where T's own constructor is explicit: the text types keep theirs
    // explicit only so that a conditional between one and a std::string does not compile
    // into a temporary, and an optional member is never such an operand.
    template <class U = T>
        requires Detail::Plain<U> && std::constructible_from<T, U&&>
    Nullable(U&& value) : value_(std::forward<U>(value)) {}
    template <class Other>
        requires Detail::optionalLike<std::remove_cvref_t<Other>> &&
                 (!std::same_as<std::remove_cvref_t<Other>, Nullable>) &&
                 std::constructible_from<T, decltype(*std::declval<Other&&>())>
    Nullable(Other&& other)
        : value_(other ? T(*std::forward<Other>(other)) : T(Detail::NullState{})) {}

    Nullable& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    Nullable& operator=(const Nullable&) = default;
    Nullable& operator=(Nullable&&) noexcept = default;
    template <class U = T>
        requires Detail::Plain<U> && std::constructible_from<T, U&&>
    Nullable& operator=(U&& value) {
        if constexpr (std::assignable_from<T&, U&&>) {
            value_ = std::forward<U>(value);
        } else {
            value_ = T(std::forward<U>(value));
        }
        return *this;
    }
    template <class Other>
        requires Detail::optionalLike<std::remove_cvref_t<Other>> &&
                 (!std::same_as<std::remove_cvref_t<Other>, Nullable>) &&
                 std::constructible_from<T, decltype(*std::declval<Other&&>())>
    Nullable& operator=(Other&& other) {
        if (!other) {
            reset();
        } else {
            *this = *std::forward<Other>(other);
        }
        return *this;
    }

    template <class... Args>
        requires std::constructible_from<T, Args...>
    T& emplace(Args&&... args) {
        value_ = T(std::forward<Args>(args)...);
        return value_;
    }
    template <class U, class... Args>
        requires std::constructible_from<T, std::initializer_list<U>&, Args...>
    T& emplace(std::initializer_list<U> list, Args&&... args) {
        value_ = T(list, std::forward<Args>(args)...);
        return value_;
    }
    void reset() noexcept { value_ = T(Detail::NullState{}); }
    void swap(Nullable& other) noexcept {
        using std::swap;
        swap(value_, other.value_);
    }
    friend void swap(Nullable& a, Nullable& b) noexcept { a.swap(b); }

    T* pointer() noexcept { return value_.isNull() ? nullptr : &value_; }
    const T* pointer() const noexcept { return value_.isNull() ? nullptr : &value_; }

private:
    T value_;
};

}  // namespace TraceCore
