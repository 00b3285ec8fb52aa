// The engine's handle table: typed lookups, stale numbers, and closing a tree of handles.
#include "system_engine/handle_table.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using namespace vt::platform::wininet::detail;

TEST(HandleTable, LookupIsTypedAndRefusesUnknownNumbers) {
    handle_table table;
    const handle_number root = table.add(0, root_object{});
    const handle_number find = table.add(root, find_object{});
    ASSERT_NE(root, 0u);
    ASSERT_NE(find, root);

    std::uint32_t error = 0;
    EXPECT_NE(table.get<root_object>(root, error), nullptr);
    EXPECT_NE(table.get<find_object>(find, error), nullptr);

    struct case_row {
        handle_number h;
        std::uint32_t expected;
    };
    const case_row rows[] = {
        {0, 6},           // the null handle
        {find + 1000, 6}, // never handed out
        {0xFFFFFFFFu, 6}, // foreign
    };
    for (const case_row& row : rows) {
        error = 0;
        EXPECT_EQ(table.get<root_object>(row.h, error), nullptr) << row.h;
        EXPECT_EQ(error, row.expected) << row.h;
    }
    error = 0;
    EXPECT_EQ(table.get<connection_object>(root, error), nullptr);
    EXPECT_EQ(error, 12018u); // right number, wrong kind
    error = 0;
    EXPECT_EQ(table.get<root_object>(find, error), nullptr);
    EXPECT_EQ(error, 12018u);
}

TEST(HandleTable, RemovingAParentTakesItsDescendantsFirstAndNumbersStayStale) {
    handle_table table;
    const handle_number root = table.add(0, root_object{});
    const handle_number other_root = table.add(0, root_object{});
    const handle_number conn = table.add(root, connection_object{});
    const handle_number find = table.add(conn, find_object{});
    ASSERT_EQ(table.size(), 4u);

    auto removed = table.remove_tree(root);
    ASSERT_EQ(removed.size(), 3u);
    // Children come before what they hang on.
    EXPECT_TRUE(std::holds_alternative<find_object>(removed[0]->object));
    EXPECT_TRUE(std::holds_alternative<connection_object>(removed[1]->object));
    EXPECT_TRUE(std::holds_alternative<root_object>(removed[2]->object));

    for (handle_number h : {root, conn, find}) {
        EXPECT_EQ(table.find(h), nullptr) << h;
    }
    EXPECT_NE(table.find(other_root), nullptr);
    EXPECT_TRUE(table.remove_tree(root).empty()); // a second close finds nothing

    // A new handle never takes a number that was handed out before.
    const handle_number fresh = table.add(0, root_object{});
    for (handle_number h : {root, other_root, conn, find}) {
        EXPECT_NE(fresh, h);
    }
}

} // namespace
} // namespace vt::test
