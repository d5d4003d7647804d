/*
 * Checks the two limits that keep the catalog sendable: the length of one text, and the size of
 * the whole list once encoded as one message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/catalog/CatalogLimits.h"
#include "shared/messages/Apps.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

TEST(CatalogLimits, TextIsCutAtACodePoint) {
    const std::string euros = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += "\u20ac";  // three bytes each
        }
        return text;
    }();
    // The limit counts characters, not bytes: 300 euro signs are cut to 256, which is 768 of their
    // 900 bytes.
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"short text as it is", "Notes", "Notes"},
        {"exactly the limit", std::string(256, 'a'), std::string(256, 'a')},
        {"one past the limit", std::string(257, 'a'), std::string(256, 'a')},
        {"multi-byte characters", euros, euros.substr(0, 256 * 3)},
        {"invalid UTF-8 replaced", "a\xff", "a\ufffd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cappedCatalogText(c.text), c.expected) << c.what;
    }
}

TEST(CatalogLimits, AppsListIsCutToFitOneMessage) {
    std::vector<AppInfo> apps;
    // At 256 characters each after capping, the names alone come to 5,120,000 bytes.
    for (int i = 0; i < 20000; ++i) {
        apps.push_back(AppInfo{.id = "app" + std::to_string(i) + ".desktop",
                               .name = cappedCatalogText(std::string(2000, 'n')),
                               .running = false});
    }
    // Copied before the list is cut, to check that it stays in front. Its id, app0.desktop, is as
    // short as they get, so adding it back is the strictest check that nothing was dropped
    // needlessly.
    const auto first = apps.front();
    const std::size_t dropped = fitAppsMessage(apps);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(apps.size() + dropped, 20000u);
    EXPECT_EQ(apps.front(), first);
    EXPECT_LE(encodeJSON(Apps{apps}).size(), static_cast<std::size_t>(maxMessageBody));
    // Only what had to go: one more entry would not fit.
    apps.push_back(first);
    EXPECT_GT(encodeJSON(Apps{apps}).size(), static_cast<std::size_t>(maxMessageBody));

    std::vector<AppInfo> few(3, first);
    EXPECT_EQ(fitAppsMessage(few), 0u);
    EXPECT_EQ(few.size(), 3u);
}

}  // namespace
}  // namespace Pravio
