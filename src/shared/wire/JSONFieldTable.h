#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace Pravio {

// One field of a record as it appears in a JSON body: its key and the member that holds it.
// Members are std::string, std::int64_t, std::uint32_t, double, bool, an enum written as text (with
// its own JSONNames), a std::vector of these or of records, a record with its own table, or a
// std::optional of any of them.
template <class Record, class Member>
struct JSONField {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
constexpr JSONField<Record, Member> jsonField(std::string_view key, Member Record::*member) {
    return {key, member};
}

// Specialised once per record, beside the record: `static constexpr std::tuple fields{...}` with the
// fields in ascending order of their keys, which is the order they are written in.
template <class Record>
struct JSONFields;

template <class Record>
concept JSONRecord = requires {
    JSONFields<Record>::fields;
};

// Specialised once per enum that a record holds, beside the enum: `static constexpr std::array
// names{std::pair{Enum::a, std::string_view("a")}, ...}`, the text each value is written as. A text
// not listed makes the record unreadable, unless the enum names the value such texts read as:
// `static constexpr Enum other = Enum::...;`.
template <class Enum>
struct JSONNames;

template <class Enum>
concept JSONEnum = std::is_enum_v<Enum> && requires {
    JSONNames<Enum>::names;
};

template <class Enum>
concept JSONEnumWithOther = JSONEnum<Enum> && requires {
    JSONNames<Enum>::other;
};

template <class Fields>
constexpr bool keysAscend(const Fields& fields) {
    return std::apply(
        [](const auto&... field) {
            std::string_view previous;
            bool first = true;
            bool ascending = true;
            ((ascending = ascending && (first || previous < field.key), previous = field.key, first = false),
             ...);
            return ascending;
        },
        fields);
}

}  // namespace Pravio
