// The JSON cell tree: paths, keys, kinds and display texts; validation, pretty and minified forms;
// and the depth limit that keeps a hostile cell from exhausting the stack.
#include "core/data/json_node.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using K = JSONNode::Kind;

// The input lists b before a, yet the children are expected sorted by key, so kids[0] is a. A
// container's display is its child count inside its own brackets: {2} for the object, [2] for the
// array.
TEST(JSONNode, TreeOfAnObject) {
    auto root = JSONNode::parse(R"({"b": 1, "a": [true, null]})");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, "$");
    EXPECT_EQ(root->key, "");
    EXPECT_EQ(root->kind, K::object);
    EXPECT_EQ(root->display, "{2}");
    ASSERT_TRUE(root->children);
    const auto& kids = *root->children;
    ASSERT_EQ(kids.size(), 2u);
    const auto& a = kids[0];
    EXPECT_EQ(a.id, "$.a");
    EXPECT_EQ(a.key, "a");
    EXPECT_EQ(a.kind, K::array);
    EXPECT_EQ(a.display, "[2]");
    ASSERT_TRUE(a.children);
    // An array element uses its index in brackets both as its key and as the suffix of its path,
    // with no dot before it. A scalar's last field is nullopt: it has no child list at all.
    EXPECT_EQ((*a.children)[0], (JSONNode{"$.a[0]", "[0]", K::boolean, "true", std::nullopt}));
    EXPECT_EQ((*a.children)[1], (JSONNode{"$.a[1]", "[1]", K::null, "null", std::nullopt}));
    EXPECT_EQ(kids[1], (JSONNode{"$.b", "b", K::number, "1", std::nullopt}));
}

TEST(JSONNode, SingleValuesAndEdges) {
    struct Case {
        const char* text;
        K kind;
        const char* display;
        // Nullopt means the node carries no child list, as for scalars; 0 means a list that is
        // present but empty, as for {} and [].
        std::optional<std::size_t> children;
    } cases[] = {
        {R"("bare string")", K::string, "bare string", std::nullopt},
        {R"("esc\"aped\u00e9")", K::string, "esc\"aped\xC3\xA9", std::nullopt},
        {"42", K::number, "42", std::nullopt},
        {"-1.5", K::number, "-1.5", std::nullopt},
        {"true", K::boolean, "true", std::nullopt},
        {"false", K::boolean, "false", std::nullopt},
        {"1", K::number, "1", std::nullopt},
        {"null", K::null, "null", std::nullopt},
        {"{}", K::object, "{0}", 0},
        {"[]", K::array, "[0]", 0},
        {" [1, [2]] ", K::array, "[2]", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = JSONNode::parse(c.text);
        ASSERT_TRUE(n);
        EXPECT_EQ(n->id, "$");
        EXPECT_EQ(n->kind, c.kind);
        EXPECT_EQ(n->display, c.display);
        // Comparing optional sizes keeps "no list" and "empty list" apart, so a null that came
        // back with an empty list would fail here.
        EXPECT_EQ(n->children ? std::optional<std::size_t>(n->children->size()) : std::nullopt, c.children);
    }
}

TEST(JSONNode, KeysGoIntoPathsUnchanged) {
    auto root = JSONNode::parse(R"({"a.b": 1, "a": {"b": 2}, "é": 3, "z": 4})");
    ASSERT_TRUE(root && root->children);
    const auto& kids = *root->children;
    ASSERT_EQ(kids.size(), 4u);
    // The shorter key a sorts before a.b, which is its extension, so the object comes first
    // although the text names a.b first. Because of the shared path below, an id alone does not
    // single out a node within a tree.
    EXPECT_EQ(kids[0].id, "$.a");
    EXPECT_EQ((*kids[0].children)[0].id, "$.a.b");
    EXPECT_EQ(kids[1].id, "$.a.b");  // the member a.b shares the path of a's member b
    EXPECT_EQ(kids[2].key, "z");     // code-point order: z before é
    EXPECT_EQ(kids[3].key, "\xC3\xA9");
}

TEST(JSONNode, InvalidTexts) {
    // Both texts are balanced, so depth is the only thing that can get the first one refused: 513
    // levels is one too many, 512 is the last depth accepted.
    const std::string deep513 = std::string(513, '[') + std::string(513, ']');
    const std::string deep512 = std::string(512, '[') + std::string(512, ']');
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> reason;  // a part of it; none = any reason
    } cases[] = {
        {"missing brace", R"({"a": 1)", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing garbage", "[1] x", std::nullopt},
        {"not UTF-8", "\"\xFF\"", "Not UTF-8"},
        {"too deep", deep513, "Nested more than 512 levels deep"},
        {"a million brackets", std::string(1000000, '['), "Nested more than 512 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three producers must refuse exactly what validationError explains. The million
        // brackets are also unclosed, but the depth message is the one expected, so the limit has
        // to win over the missing ends.
        EXPECT_FALSE(JSONNode::parse(c.text));
        EXPECT_FALSE(JSONNode::pretty(c.text));
        EXPECT_FALSE(JSONNode::minified(c.text));
        auto reason = JSONNode::validationError(c.text);
        ASSERT_TRUE(reason);
        EXPECT_FALSE(reason->empty());
        if (c.reason) {
            EXPECT_NE(reason->find(*c.reason), std::string::npos) << *reason;
        }
    }
    EXPECT_EQ(JSONNode::validationError(deep512), std::nullopt);
    // Objects use up levels just as arrays do: 510 arrays, one object and the array inside it make
    // 512. The number 1 at the bottom adds none.
    EXPECT_EQ(JSONNode::validationError(std::string(510, '[') + R"({"k": [1]})" + std::string(510, ']')),
              std::nullopt);
    EXPECT_EQ(JSONNode::validationError(R"({"ok": [1, 2]})"), std::nullopt);
}

TEST(JSONNode, PrettyAndMinifiedSortKeysAndKeepSlashes) {
    const char* text = R"({"z": {"y": 1, "b": [1, "a/b"]}, "a": null})";
    // Keys are sorted at every level while array elements keep their order, and the slash in a/b
    // is not escaped.
    EXPECT_EQ(JSONNode::minified(text), R"({"a":null,"z":{"b":[1,"a/b"],"y":1}})");
    EXPECT_EQ(
        JSONNode::pretty(text),
        "{\n  \"a\": null,\n  \"z\": {\n    \"b\": [\n      1,\n      \"a/b\"\n    ],\n    \"y\": 1\n  }\n}");
    EXPECT_EQ(JSONNode::minified("\"x\""), "\"x\"");
    EXPECT_EQ(JSONNode::pretty("true"), "true");
}

}  // namespace
}  // namespace quarn
