/*
 * Checks that random Uuids carry the right fixed bits, that text is written in upper case and
 * parsed back to the same value, and that parse gives no value for text in another form.
 */
#include "TraceCore/Uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using TraceCore::Uuid;

TEST(Uuid, RandomValuesAreVersionFourOfTheRfcVariant) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid uuid = Uuid::random();
        // The version is the high half of byte 6. Eight digits, a hyphen, four digits and a hyphen
        // precede it in the text, hence index 14 below.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        // The variant is the top two bits, binary 10, so byte 8 lies between 80 and BF.
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        const std::string text = uuid.string();
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(seen.insert(uuid).second) << text;
    }
}

TEST(Uuid, WritesUpperCaseAndReadsEitherCase) {
    const auto lower = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0fa1b2c3d4");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4");
    EXPECT_EQ(Uuid::parse(lower->string()), lower);
    EXPECT_EQ(lower->bytes()[0], 0x0A);
    EXPECT_EQ(lower->bytes()[15], 0xD4);

    const Uuid fresh = Uuid::random();
    EXPECT_EQ(Uuid::parse(fresh.string()), fresh);
    EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RejectsEveryOtherForm) {
    for (const char* text : {
             "",
             "0A1B2C3D4E5F4A6B8C7D9E0FA1B2C3D4",        // no hyphens
             "{0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D4}",  // braces
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D",     // short
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D45",   // long
             "0A1B2C3-D4E5F-4A6B-8C7D-9E0FA1B2C3D4",    // hyphen moved
             "0A1B2C3D-4E5F-4A6B-8C7D_9E0FA1B2C3D4",    // other separator
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3DG",    // not hex
             " 0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C3D",    // padding
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0FA1B2C\xEF\xBC\x91",  // fullwidth digit, 36 bytes
         }) {
        // Several of these are 36 bytes long, so checking the length alone would let them through.
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}
