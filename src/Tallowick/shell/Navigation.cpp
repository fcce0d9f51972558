#include "shell/Navigation.hpp"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<const char*, 8> pageWords = {"Overview", "Traces", "Issues", "Compare",
                                                  "Queries",  "HTTP",   "Queues", "Map"};
constexpr std::array<const char*, 3> filterWords = {"Latest", "Slowest", "Errors"};
constexpr std::array<const char*, 2> orderWords = {"Slowest", "Latest"};

}  // namespace

QString rawValue(Page page) { return QString::fromLatin1(pageWords[static_cast<std::size_t>(page)]); }

std::optional<Page> pageFromRaw(QStringView text) {
    for (std::size_t i = 0; i < pageWords.size(); ++i)
        if (text == QLatin1String(pageWords[i])) return static_cast<Page>(i);
    return std::nullopt;
}

QString rawValue(Filter filter) { return QString::fromLatin1(filterWords[static_cast<std::size_t>(filter)]); }

std::optional<Filter> filterFromRaw(QStringView text) {
    for (std::size_t i = 0; i < filterWords.size(); ++i)
        if (text == QLatin1String(filterWords[i])) return static_cast<Filter>(i);
    return std::nullopt;
}

QString rawValue(Order order) { return QString::fromLatin1(orderWords[static_cast<std::size_t>(order)]); }
