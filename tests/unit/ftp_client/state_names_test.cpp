// Every state has the name traces show, and a value without a state is named as such.
#include "ftp_client/custom_ftp_cli.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vt::test {
namespace {

using ftp::TFtpClientState;

TEST(StateNames, EachStateByItsEnumeratorName) {
    const std::pair<int, const char*> rows[] = {
        {0, "stDisconnected"},  {1, "stIdle"},
        {2, "stBetweenSteps"},  {3, "stResolving"},
        {4, "stGreeted"},       {5, "stAborting"},
        {6, "(unknown)"},       {7, "stAwaitingGreeting"},
        {8, "stAwaitingReply"}, {9, "stPassiveReady"},
        {10, "(unknown)"},
    };
    for (const auto& [value, name] : rows) {
        EXPECT_EQ(std::string(ftp::state_name(static_cast<TFtpClientState>(value))), name) << value;
    }
}

} // namespace
} // namespace vt::test
