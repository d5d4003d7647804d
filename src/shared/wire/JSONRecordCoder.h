#pragma once

// The one coder behind encodeJSON and decodeJSON: it walks a record's field table (JSONFields) to
// write or read it. Include it only to code a record of your own; message records are already
// coded in shared/messages/JSON*Records.cpp.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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
    } else if constexpr (JSONEnum<Value>) {
        for (const auto& [listed, name] : JSONNames<Value>::names) {
            if (listed == value) {
                writer.string(name);
                return;
            }
        }
        writer.string("");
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

// Reading is streamed: the parser's events go straight into the record, so a body costs what the
// record keeps, not a tree of everything in it. A value under a key the record doesn't know, or of
// a type its field doesn't take, is passed over with nothing kept but a nesting count. Reading never
// converts: each field takes only the JSON kind that its type is written as. As with a parsed
// object, the last of several values under one key is the one that counts.

enum class Outcome : std::uint8_t { absent, good, bad };

class Frame;

// Where one JSON value goes; it reports through the outcome it was given. A container value
// returns the frame that takes its contents, or none when the value is not of the slot's type.
class Slot {
public:
    explicit Slot(Outcome& outcome) : outcome_(outcome) {}
    virtual ~Slot() = default;
    virtual void null() { outcome_ = Outcome::bad; }
    virtual void boolean(bool) { outcome_ = Outcome::bad; }
    virtual void integer(std::int64_t) { outcome_ = Outcome::bad; }
    virtual void unsignedInteger(std::uint64_t) { outcome_ = Outcome::bad; }
    virtual void floating(double) { outcome_ = Outcome::bad; }
    virtual void string(std::string&) { outcome_ = Outcome::bad; }
    virtual std::unique_ptr<Frame> object();
    virtual std::unique_ptr<Frame> array();

protected:
    Outcome& outcome_;
};

// The contents of an object or array being read into a record or list.
class Frame {
public:
    virtual ~Frame() = default;
    // Objects: the slot for the value under `key`, or none to pass the value over.
    virtual std::unique_ptr<Slot> key(const std::string&) { return nullptr; }
    // Arrays: the slot for the next element, or none to pass it over.
    virtual std::unique_ptr<Slot> element() { return nullptr; }
    virtual bool isArray() const = 0;
    virtual void end() = 0;
};

inline std::unique_ptr<Frame> Slot::object() {
    outcome_ = Outcome::bad;
    return nullptr;
}

inline std::unique_ptr<Frame> Slot::array() {
    outcome_ = Outcome::bad;
    return nullptr;
}

template <class Value>
class ValueSlot;

template <JSONRecord Record>
class RecordFrame final : public Frame {
public:
    RecordFrame(Record& record, Outcome& outcome) : record_(record), outcome_(outcome) {
        outcomes_.fill(Outcome::absent);
    }

    std::unique_ptr<Slot> key(const std::string& key) override {
        std::unique_ptr<Slot> slot;
        std::size_t index = 0;
        // One plain call per field: clang 14 crashes on a lambda nested in this fold.
        std::apply([&](const auto&... field) { (take(field, key, index++, slot), ...); },
                   JSONFields<Record>::fields);
        return slot;
    }

    bool isArray() const override { return false; }

    void end() override {
        bool good = true;
        std::size_t index = 0;
        std::apply([&](const auto&... field) { ((good = decoded(field, outcomes_[index++]) && good), ...); },
                   JSONFields<Record>::fields);
        outcome_ = good ? Outcome::good : Outcome::bad;
    }

private:
    // The value of `field` is read into its member when the key is the field's.
    template <class Field>
    void take(const Field& field, const std::string& key, std::size_t index, std::unique_ptr<Slot>& slot) {
        if (slot || field.key != key) {
            return;
        }
        auto& member = record_.*(field.member);
        member = std::remove_cvref_t<decltype(member)>{};
        outcomes_[index] = Outcome::bad;  // until the value has been read
        slot = std::make_unique<ValueSlot<std::remove_cvref_t<decltype(member)>>>(member, outcomes_[index]);
    }

    // An optional field may be absent; any other must have been read well.
    template <class Field>
    static bool decoded(const Field& field, Outcome outcome) {
        using Member = std::remove_cvref_t<decltype(std::declval<Record&>().*(field.member))>;
        return IsOptional<Member>::value ? outcome != Outcome::bad : outcome == Outcome::good;
    }

    Record& record_;
    Outcome& outcome_;
    std::array<Outcome, std::tuple_size_v<std::remove_cvref_t<decltype(JSONFields<Record>::fields)>>>
        outcomes_;
};

template <class Element>
class ListFrame final : public Frame {
public:
    ListFrame(std::vector<Element>& list, Outcome& outcome) : list_(list), outcome_(outcome) {
        list_.clear();
    }

    std::unique_ptr<Slot> element() override {
        if (!settle()) {
            return nullptr;
        }
        elementOutcome_ = Outcome::bad;  // until the element has been read
        return std::make_unique<ValueSlot<Element>>(list_.emplace_back(), elementOutcome_);
    }

    bool isArray() const override { return true; }

    void end() override { outcome_ = settle() ? Outcome::good : Outcome::bad; }

private:
    // False once an element was not of the list's type; the rest is passed over.
    bool settle() {
        if (!failed_ && !list_.empty() && elementOutcome_ != Outcome::good) {
            failed_ = true;
            list_.clear();
            list_.shrink_to_fit();
        }
        return !failed_;
    }

    std::vector<Element>& list_;
    Outcome& outcome_;
    Outcome elementOutcome_ = Outcome::absent;
    bool failed_ = false;
};

template <class Value>
class ValueSlot final : public Slot {
public:
    ValueSlot(Value& value, Outcome& outcome) : Slot(outcome), value_(value) {}

    void boolean(bool value) override {
        if constexpr (std::is_same_v<Value, bool>) {
            take(value);
        } else {
            Slot::boolean(value);
        }
    }

    // The parser gives non-negative integers as unsigned and negative ones as signed; anything with
    // a fraction or an exponent, or too large for 64 bits, comes as a float and is refused.
    void unsignedInteger(std::uint64_t number) override {
        if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, std::uint32_t>) {
            constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<Value>::max());
            number <= largest ? take(static_cast<Value>(number)) : Slot::unsignedInteger(number);
        } else if constexpr (std::is_same_v<Value, double>) {
            take(static_cast<double>(number));
        } else {
            Slot::unsignedInteger(number);
        }
    }

    void integer(std::int64_t number) override {
        if constexpr (std::is_same_v<Value, std::int64_t>) {
            take(number);
        } else if constexpr (std::is_same_v<Value, double>) {
            take(static_cast<double>(number));
        } else {
            Slot::integer(number);
        }
    }

    void floating(double number) override {
        if constexpr (std::is_same_v<Value, double>) {
            std::isfinite(number) ? take(number) : Slot::floating(number);
        } else {
            Slot::floating(number);
        }
    }

    void string(std::string& text) override {
        if constexpr (std::is_same_v<Value, std::string>) {
            take(std::move(text));
        } else if constexpr (JSONEnum<Value>) {
            for (const auto& [value, name] : JSONNames<Value>::names) {
                if (name == text) {
                    take(value);
                    return;
                }
            }
            if constexpr (JSONEnumWithOther<Value>) {
                take(JSONNames<Value>::other);
            } else {
                Slot::string(text);
            }
        } else {
            Slot::string(text);
        }
    }

    std::unique_ptr<Frame> object() override {
        if constexpr (JSONRecord<Value>) {
            value_ = Value{};
            return std::make_unique<RecordFrame<Value>>(value_, outcome_);
        } else {
            return Slot::object();
        }
    }

    std::unique_ptr<Frame> array() override {
        if constexpr (IsVector<Value>::value) {
            return std::make_unique<ListFrame<typename Value::value_type>>(value_, outcome_);
        } else {
            return Slot::array();
        }
    }

private:
    template <class Given>
    void take(Given&& given) {
        value_ = std::forward<Given>(given);
        outcome_ = Outcome::good;
    }

    Value& value_;
};

// An optional field: null reads as absent; anything else is read as its value type would be.
template <class Value>
class ValueSlot<std::optional<Value>> final : public Slot {
public:
    ValueSlot(std::optional<Value>& value, Outcome& outcome) : Slot(outcome), value_(value) {}

    void null() override {
        value_.reset();
        outcome_ = Outcome::absent;
    }
    void boolean(bool value) override { inner().boolean(value); }
    void integer(std::int64_t value) override { inner().integer(value); }
    void unsignedInteger(std::uint64_t value) override { inner().unsignedInteger(value); }
    void floating(double value) override { inner().floating(value); }
    void string(std::string& value) override { inner().string(value); }
    std::unique_ptr<Frame> object() override { return inner().object(); }
    std::unique_ptr<Frame> array() override { return inner().array(); }

private:
    ValueSlot<Value>& inner() {
        inner_.emplace(value_.emplace(), outcome_);
        return *inner_;
    }

    std::optional<Value>& value_;
    std::optional<ValueSlot<Value>> inner_;
};

// The parser's event handler: hands each value to the slot its place in the body calls for.
template <JSONRecord Record>
class RecordReader {
public:
    explicit RecordReader(Record& record) : root_(std::make_unique<ValueSlot<Record>>(record, outcome_)) {}

    bool readRecord() const { return outcome_ == Outcome::good; }

    bool null() {
        if (auto slot = take()) {
            slot->null();
        }
        return true;
    }
    bool boolean(bool value) {
        if (auto slot = take()) {
            slot->boolean(value);
        }
        return true;
    }
    bool number_integer(std::int64_t value) {
        if (auto slot = take()) {
            slot->integer(value);
        }
        return true;
    }
    bool number_unsigned(std::uint64_t value) {
        if (auto slot = take()) {
            slot->unsignedInteger(value);
        }
        return true;
    }
    bool number_float(double value, const std::string&) {
        if (auto slot = take()) {
            slot->floating(value);
        }
        return true;
    }
    bool string(std::string& value) {
        if (auto slot = take()) {
            slot->string(value);
        }
        return true;
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool key(std::string& key) {
        if (skipping_ == 0) {
            next_ = frames_.back()->key(key);
        }
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // The slot of the value that starts now, or none when it is passed over.
    std::unique_ptr<Slot> take() {
        if (skipping_ > 0) {
            return nullptr;
        }
        if (frames_.empty()) {
            return std::move(root_);
        }
        if (frames_.back()->isArray()) {
            return frames_.back()->element();
        }
        return std::move(next_);
    }

    bool open(bool isArray) {
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        auto slot = take();
        auto frame = slot ? (isArray ? slot->array() : slot->object()) : nullptr;
        if (!frame) {
            skipping_ = 1;
            return true;
        }
        frames_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        frames_.back()->end();
        frames_.pop_back();
        return true;
    }

    Outcome outcome_ = Outcome::bad;
    std::unique_ptr<Slot> root_;
    std::unique_ptr<Slot> next_;
    std::vector<std::unique_ptr<Frame>> frames_;
    // Depth inside a value that is passed over.
    std::size_t skipping_ = 0;
};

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
        Record record;
        JSONRecordCoder::RecordReader<Record> reader(record);
        // The parser refuses invalid UTF-8, lone surrogate escapes and anything after the value.
        if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader) || !reader.readRecord()) {
            return std::nullopt;
        }
        return record;
    } catch (...) {
        // Only exhaustion gets here; a receiver treats it like any unreadable body.
        return std::nullopt;
    }
}

}  // namespace Pravio

// Instantiates the coding of one record, in the one file that codes it.
#define PRAVIO_JSON_RECORD_CODING(Record)                          \
    template std::string encodeJSON<Record>(const Record& record); \
    template std::optional<Record> decodeJSON<Record>(std::string_view body);
