// Comparison ignoring letter case: Unicode case folding, with an ASCII path.
#include "core/model/unicode_text.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Folded texts can differ in byte length and still be equal: the Kelvin sign takes three bytes in
// UTF-8 and k takes one, so unequal sizes alone can't decide the answer.
TEST(UnicodeText, EqualsIgnoringCase) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    } cases[] = {
        {"same", "orders", "orders", true},
        {"ASCII case", "Orders", "oRDERS", true},
        {"ASCII differs", "orders", "order", false},
        {"punctuation is not folded", "a_b", "a-b", false},
        {"accented capitals", "ÉTÉ", "été", true},
        {"sharp s folds to ss", "Straße", "STRASSE", true},
        {"Kelvin sign folds to k", "\u212A", "k", true},
        {"Greek final sigma", "ΣΑΣ", "σας", true},
        {"empty", "", "", true},
        {"empty and not", "", "a", false},
        {"ill-formed bytes compare as replacement", "a\xFF", "A\xFF", true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.name;
        // Equality must hold in both directions, also where one side is plain ASCII and the other
        // is not, as with "STRASSE" and "Straße".
        EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.name;
    }
}

}  // namespace
}  // namespace quarn
