/*
 * Checks how connections are grouped under projects and how projects are read and stored. Small
 * builders make records whose names and ids follow from a number, and render() turns the groups
 * into one line of text that a table can compare. The last two tests cover the JSON form, where no
 * key may be missing, and the store file in a temporary folder.
 */
#include "core/model/project.h"

#include <gtest/gtest.h>

#include "core/storage/quarn_paths.h"
#include "core/storage/record_stores.h"
#include "platform/files.h"
#include "support/harness.h"

namespace quarn {
namespace {

// Only the last byte is set, so the number is cut to eight bits. 100 and 200 stay as they are and
// 999 becomes 231, which still differs from both, as the unknown-project case needs.
UUID uuid(int n) {
    UUID id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Gives the record the name "c" plus its number. Passing std::nullopt leaves projectID empty,
// which is a different case from an id that no project has.
ConnectionProfile connection(int n, std::optional<int> project) {
    ConnectionProfile c;
    c.id = uuid(n);
    c.name = "c" + std::to_string(n);
    if (project) c.projectID = uuid(*project);
    return c;
}

ConnectionProject project(int n) { return {uuid(n), "p" + std::to_string(n), ColorTag::blue}; }

// Renders groups as "p100: c3 | p200: c1 c4 | -: c2".
std::string render(const std::vector<ConnectionGroup>& groups) {
    std::string out;
    for (const auto& g : groups) {
        // The separator goes in front of each group but the first, so the text never ends in one.
        if (!out.empty()) out += " | ";
        // A group without a project shows as "-". An empty group still prints its label and colon,
        // which makes it visible in the expected text.
        out += (g.project ? g.project->name : "-") + ":";
        for (const auto& c : g.connections) out += " " + c.name;
    }
    return out;
}

// Projects keep the caller's order and stay even when empty; connections keep their order within a
// group. Those with no project, or an unknown one, are collected in a last group. That group is
// left out when it would be empty, unless there are no projects at all: then it is the sole group.
// A project listed twice yields two groups with the same connections.
TEST(ConnectionProject, Grouped) {
    struct Case {
        const char* name;
        std::vector<ConnectionProfile> connections;
        std::vector<ConnectionProject> projects;
        const char* expected;
    } cases[] = {
        {"nothing at all", {}, {}, "-:"},
        {"two empty projects", {}, {project(100), project(200)}, "p100: | p200:"},
        {"caller's orders",
         {connection(1, 200), connection(2, std::nullopt), connection(3, 100), connection(4, 200)},
         {project(100), project(200)},
         "p100: c3 | p200: c1 c4 | -: c2"},
        {"unknown project goes last",
         {connection(1, 999), connection(2, 100)},
         {project(100)},
         "p100: c2 | -: c1"},
        {"project listed twice", {connection(1, 100)}, {project(100), project(100)}, "p100: c1 | p100: c1"},
        {"no projects", {connection(1, 100), connection(2, std::nullopt)}, {}, "-: c1 c2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(ConnectionProject::grouped(c.connections, c.projects)), c.expected) << c.name;
}

// Stricter than a connection record: null is refused just like a missing key, and no colour is
// assumed.
TEST(ConnectionProject, JSONFormRequiresAllThreeKeys) {
    const Json base =
        Json::parse(R"({"color" : "teal", "id" : "6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E6F", "name" : "Shop"})");
    ConnectionProject p = base.get<ConnectionProject>();
    EXPECT_EQ(p.name, "Shop");
    EXPECT_EQ(p.color, ColorTag::teal);
    EXPECT_EQ(Json(p), base);
    // Each pass edits fresh copies of base, so exactly one key is wrong at a time.
    for (const char* key : {"id", "name", "color"}) {
        Json missing = base;
        missing.erase(key);
        EXPECT_ANY_THROW(missing.get<ConnectionProject>()) << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_ANY_THROW(null.get<ConnectionProject>()) << key;
    }
    Json badColor = base;
    badColor["color"] = "magenta";
    EXPECT_ANY_THROW(badColor.get<ConnectionProject>());
}

TEST(ConnectionProject, StoreLivesInTheDataFolder) {
    test::TempDir dir;
    // The root must be set before the stores are used, as their file paths are taken from it.
    QuarnPaths::setRoot(dir.path());
    EXPECT_EQ(Stores::projects().url(), dir / "projects.json");

    Stores::projects().save({project(1), project(2)});
    // The order of the saved list is part of the comparison.
    EXPECT_EQ(Stores::projects().load(), (std::vector<ConnectionProject>{project(1), project(2)}));

    // One element without its colour makes the whole file read as no projects.
    platform::writeFileAtomically(dir / "projects.json",
                                  R"([{"id":"6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E6F","name":"a","color":"red"},
                                      {"id":"6F1C2E55-0B7A-4C8E-9D3F-1A2B3C4D5E70","name":"b"}])");
    EXPECT_TRUE(Stores::projects().load().empty());
}

}  // namespace
}  // namespace quarn
