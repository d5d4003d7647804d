#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/messages/CursorShape.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/TextFocus.h"
#include "shared/wire/JSONCoding.h"
#include "viewing/LinkCatalog.h"

namespace Pravio {
namespace {

template <class Record>
Bytes json(const Record& record) {
    const std::string text = encodeJSON(record);
    return Bytes(text.begin(), text.end());
}

// Only a message that changes what the catalog holds is a change the link tells.
TEST(LinkCatalog, CursorAndTextFocusChangeOnlyWhenDifferent) {
    const CursorShape shape{"iVBORw0KGgo=", 16, 16, 1, 1};
    struct Case {
        MessageType type;
        Bytes body;
        bool changed;
    } cases[] = {
        {MessageType::cursorShape, json(shape), true},
        {MessageType::cursorShape, json(shape), false},
        {MessageType::textFocus, json(TextFocus{false}), false},
        {MessageType::pointer, json(Pointer{0.5, 0.5, true}), false},  // not the catalog's
        {MessageType::textFocus, json(TextFocus{true}), true},
        {MessageType::textFocus, json(TextFocus{true}), false},
        {MessageType::cursorShape, json(CursorShape{"iVBORw0KGgo=", 32, 32, 2, 2}), true},
        {MessageType::cursorShape, Bytes{'{'}, false},
    };
    LinkCatalog catalog;
    std::vector<std::string> logged;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(catalog.apply(c.type, c.body, [&](const std::string& line) { logged.push_back(line); }),
                  c.changed);
    }
    EXPECT_TRUE(catalog.textEditing());
    EXPECT_EQ(catalog.cursorShape()->width, 32);
    EXPECT_EQ(logged.back(), "cursor shape body does not decode; dropped");
}

}  // namespace
}  // namespace Pravio
