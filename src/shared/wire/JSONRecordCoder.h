#pragma once

// The one coder behind encodeJSON and decodeJSON: it walks a record's field table (JSONFields) to
// write or read it. Include it only to code a record of your own; message records are already
// coded in JSONCoding.cpp.

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONFieldTable.h"
#include "shared/wire/JSONWriter.h"

namespace Pravio::JSONRecordCoder {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class Value>
void write(JSONWriter& writer, const Value& value);

template <JSONRecord Record>
void writeRecord(JSONWriter& writer, const Record& record) {
    writer.beginObject();
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const auto& member = record.*(field.member);
                    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
                        if (!member) {
                            return;
                        }
                        writer.key(field.key);
                        write(writer, *member);
                    } else {
                        writer.key(field.key);
                        write(writer, member);
                    }
                }(),
                ...);
        },
        JSONFields<Record>::fields);
    writer.endObject();
}

template <class Value>
void write(JSONWriter& writer, const Value& value) {
    if constexpr (std::is_same_v<Value, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_same_v<Value, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::uint32_t>) {
        writer.integer(value);
    } else if constexpr (std::is_same_v<Value, double>) {
        writer.number(value);
    } else if constexpr (IsVector<Value>::value) {
        writer.beginArray();
        for (const auto& element : value) {
            write(writer, element);
        }
        writer.endArray();
    } else {
        static_assert(JSONRecord<Value>, "a field type the JSON coding does not know");
        writeRecord(writer, value);
    }
}

// Reading never converts: each field takes only the JSON kind that its type is written as.
template <class Value>
bool read(const nlohmann::json& json, Value& value);

template <JSONRecord Record>
bool readRecord(const nlohmann::json& json, Record& record) {
    if (!json.is_object()) {
        return false;
    }
    return std::apply(
        [&](const auto&... field) {
            return ([&] {
                auto& member = record.*(field.member);
                using Member = std::remove_cvref_t<decltype(member)>;
                const auto found = json.find(field.key);
                const bool absent = found == json.end() || found->is_null();
                if constexpr (IsOptional<Member>::value) {
                    if (absent) {
                        member.reset();
                        return true;
                    }
                    return read(*found, member.emplace());
                } else {
                    return !absent && read(*found, member);
                }
            }() && ...);
        },
        JSONFields<Record>::fields);
}

template <class Value>
bool read(const nlohmann::json& json, Value& value) {
    if constexpr (std::is_same_v<Value, std::string>) {
        if (!json.is_string()) {
            return false;
        }
        value = json.template get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<Value, bool>) {
        if (!json.is_boolean()) {
            return false;
        }
        value = json.template get_ref<const bool&>();
        return true;
    } else if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::uint32_t>) {
        // The parser keeps non-negative integers unsigned and negative ones signed; anything with a
        // fraction or an exponent, or too large for 64 bits, is a float and refused.
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<Value>::max());
        if (json.is_number_unsigned()) {
            const auto number = json.template get_ref<const std::uint64_t&>();
            if (number > largest) {
                return false;
            }
            value = static_cast<Value>(number);
            return true;
        }
        if (json.is_number_integer() && std::is_signed_v<Value>) {
            value = static_cast<Value>(json.template get_ref<const std::int64_t&>());
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<Value, double>) {
        if (json.is_number_float()) {
            value = json.template get_ref<const double&>();
            return std::isfinite(value);
        }
        if (json.is_number_unsigned()) {
            value = static_cast<double>(json.template get_ref<const std::uint64_t&>());
            return true;
        }
        if (json.is_number_integer()) {
            value = static_cast<double>(json.template get_ref<const std::int64_t&>());
            return true;
        }
        return false;
    } else if constexpr (IsVector<Value>::value) {
        if (!json.is_array()) {
            return false;
        }
        value.clear();
        value.reserve(json.size());
        for (const auto& element : json) {
            if (!read(element, value.emplace_back())) {
                return false;
            }
        }
        return true;
    } else {
        static_assert(JSONRecord<Value>, "a field type the JSON coding does not know");
        return readRecord(json, value);
    }
}

}  // namespace Pravio::JSONRecordCoder

namespace Pravio {

template <class Record>
std::string encodeJSON(const Record& record) {
    JSONWriter writer;
    JSONRecordCoder::writeRecord(writer, record);
    return std::move(writer).finish();
}

template <class Record>
std::optional<Record> decodeJSON(std::string_view body) {
    try {
        // The parser refuses invalid UTF-8 and lone surrogate escapes by itself.
        const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
        Record record;
        if (json.is_discarded() || !JSONRecordCoder::readRecord(json, record)) {
            return std::nullopt;
        }
        return record;
    } catch (...) {
        // Only exhaustion gets here; a receiver treats it like any unreadable body.
        return std::nullopt;
    }
}

}  // namespace Pravio
