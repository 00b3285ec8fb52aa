// GetLastFTPResponse with a system session: the success text with its code, the
// server's own reply after a refusal, the engine's text for its other codes, and the
// previous text for a code that has none. Always the same buffer.
#include "system_session.hpp"

namespace vt::test {
namespace {

using SystemLastResponse = system_session;

TEST_F(SystemLastResponse, FollowsTheLastRecordedCode) {
    const char* buffer = GetLastFTPResponse();
    EXPECT_STREQ(buffer, "The operation completed successfully (Code 0)");

    // A refusal: the server's reply lines; the second call answers for the reply's own
    // code, which has no text, so the text stays.
    EXPECT_EQ(DeleteFTPFile("missing.txt"), 12003);
    const std::string refusal = last_response();
    EXPECT_EQ(refusal.substr(0, 4), "550 ") << refusal;
    EXPECT_EQ(refusal.substr(refusal.size() - 2), "\r\n");
    EXPECT_EQ(last_response(), refusal);

    // A system code that the engine's message table has no text for keeps the text.
    EXPECT_EQ(DeleteFTPFile("x\ny"), 87);
    EXPECT_EQ(last_response(), refusal);
    EXPECT_EQ(GetLastFTPResponse(), buffer);
}

TEST(SystemLastResponseAfterFailedOpen, GivesTheEngineMessage) {
    const std::string address = unique_loopback_address(); // nothing listens there
    ASSERT_EQ(
        InitializeFTPSession(1, 1, address.c_str(), "u", "p", "21", nullptr, nullptr, 0, 0, 1),
        12029);
    EXPECT_EQ(last_response(), "The connection to the server could not be made.\r\n");
    FinalizeFTPSession();
}

} // namespace
} // namespace vt::test
