// Constant tables of rows keyed by an IRC command (a `command` member),
// sorted for a binary search.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace kx {

// Whether each row's command sorts after the one before it; for a
// static_assert next to the table.
template <typename Row, std::size_t N>
constexpr bool SortedByCommand(const std::array<Row, N>& table) {
    for (std::size_t i = 1; i < N; ++i) {
        if (!(table[i - 1].command < table[i].command)) return false;
    }
    return true;
}

// The row of `command`, or nullptr.
template <typename Row, std::size_t N>
const Row* FindCommand(const std::array<Row, N>& table, std::string_view command) {
    const auto it = std::lower_bound(table.begin(), table.end(), command,
                                     [](const Row& row, std::string_view c) { return row.command < c; });
    return it != table.end() && it->command == command ? &*it : nullptr;
}

}  // namespace kx
