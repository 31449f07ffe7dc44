/*
 * Checks that Uuid parsing accepts the usual text forms in either case and prints each of them
 * back as one lowercase hyphenated form, and that it rejects every near miss. Version-four
 * generation must give distinct ids with the version and variant digits set. A default-constructed
 * id must be nil.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uuid.h"

namespace db_client {
namespace {

// Lowercase hex in groups of 8-4-4-4-12 separated by hyphens; every accepted form below must print
// back exactly as this text.
constexpr const char* canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Uuid, ParsesTheStandardTextForms)
{
    // Uppercase, unhyphenated, braced and urn:uuid: forms. Letter case is ignored both in the hex
    // digits and in the URN prefix.
    const std::vector<std::string> accepted = {
        canonical,
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8fad5bd9cb469fa16570867728950e",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "{0F8FAD5BD9CB469FA16570867728950E}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
        "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E",
    };
    for (const auto& text : accepted) {
        SCOPED_TRACE(text);
        const auto parsed = Uuid::parse(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->to_string(), canonical);
    }
}

TEST(Uuid, RejectsEverythingElse)
{
    // Braces and the URN prefix may not be combined. The last entry is the canonical text followed
    // by a NUL byte, built with an explicit length of 37 so the string keeps that byte; parse must
    // judge the whole length rather than stop at a terminator.
    const std::vector<std::string> rejected = {
        "",
        "abc",
        "0f8fad5b-d9cb-469f-a165-70867728950", // one digit short
        "0f8fad5b-d9cb-469f-a165-70867728950e0", // one digit long
        "0f8fad5bd-9cb-469f-a165-70867728950e", // hyphen misplaced
        "0f8fad5b-d9cb-469f-a165-70867728950g", // not hex
        " 0f8fad5b-d9cb-469f-a165-70867728950e", // surrounding space
        "{0f8fad5b-d9cb-469f-a165-70867728950e", // unbalanced brace
        "urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5b_d9cb_469f_a165_70867728950e",
        std::string("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37),
    };
    for (const auto& text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::parse(text).has_value());
    }
}

TEST(Uuid, GeneratesDistinctVersionFourIds)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::generate_v4();
        const std::string text = id.to_string();
        // 36 characters are 32 hex digits plus four hyphens. Index 14 is the first digit of the
        // third group, the version. Index 19 opens the fourth group, whose top two bits must be
        // 10, so it is 8, 9, a or b.
        ASSERT_EQ(text.size(), 36U);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        // Printing and parsing again must give back the same id.
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(text);
    }
    // The set drops duplicates, so a size of 100 means no two of the generated ids were equal.
    EXPECT_EQ(seen.size(), 100U);
}

TEST(Uuid, DefaultIsNil)
{
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(Uuid::generate_v4().is_nil());
}

} // namespace
} // namespace db_client
