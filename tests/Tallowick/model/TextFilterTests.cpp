#include <gtest/gtest.h>

#include "model/TextFilter.hpp"

TEST(TextFilter, ContainsTheTypedTextIgnoringCase) {
    struct Case {
        const char* typed;
        const char* text;
        bool matches;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"", "anything", true},
             {"", "", true},
             {"ORDERS", "select * from orders", true},
             {"from Ord", "select * from orders", true},
             {" orders", "select * from orders", true},
             {"orders ", "select * from orders", false},  // not trimmed
             {"invoices", "select * from orders", false},
             {"CAFÉ", "café au lait", true},
             {"cafe", "café au lait", false},  // accents count
             {"cafe\u0301", "café au lait", true},  // the same letter spelt with a mark
             {"é", "CAFÉ", true},
             {"shop · get", "Shop · GET /orders", true},
             {"shop get", "Shop · GET /orders", false},
             {"kelvin", "\u212Aelvin · scale", true},  // the Kelvin sign folds to k
             {"last", "la\u017Ft · \u00B7", true},      // and the long s to s
             {"o", "\u00F6", false},
         }) {
        EXPECT_EQ(TextFilter(QString::fromUtf8(c.typed)).matches(c.text), c.matches) << c.typed << " in " << c.text;
    }
    // Two texts are joined with nothing between them.
    EXPECT_TRUE(TextFilter("verN+1").matches("Possible N+1 query over", "N+1 query"));
    EXPECT_TRUE(TextFilter("queryshop").matches("Slow query", "shop · select"));
    EXPECT_FALSE(TextFilter("query shop").matches("Slow query", "shop · select"));
}
