#include <gtest/gtest.h>

#include "TraceCore/Json.hpp"

using namespace TraceCore;

namespace {

constexpr std::string_view minimal =
    R"([{"trace":"0123456789abcdef0123456789abcdef","id":"0123456789abcdef","app":"shop",)"
    R"("name":"GET /","kind":"request","start":1700000000123456,"duration":1500,"omitted":0}])";

TEST(Json, DecodesRecordWithRequiredKeysOnly) {
    auto spans = Json::decodeSpans(minimal);
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 1u);
    EXPECT_TRUE(spans->front().valid());
    EXPECT_EQ(Json::encodeSpans(*spans), minimal);
}

}  // namespace
