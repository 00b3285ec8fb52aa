// Byte-exact round trips through the system backend, with passive and active data
// connections, against both real servers. Each server is told to refuse the other mode,
// so a transfer can only work in the mode the session asked for.
#include "system_session.hpp"

namespace vt::test {
namespace {

enum class server_kind { pyftpdlib, vsftpd };

struct round_trip_case {
    const char* name;
    server_kind kind;
    // Nonzero asks for passive data connections, 0 for active ones.
    std::uint8_t passive;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const round_trip_case& c, std::ostream* out) {
    *out << c.name;
}

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {
protected:
    // TearDown runs even when an ASSERT ends the test early, so the session never leaks into the
    // next case. The server is local to the test body and is already gone by then.
    void TearDown() override { FinalizeFTPSession(); }
};

TEST_P(RoundTrip, UploadThenDownloadGivesTheSameBytes) {
    const round_trip_case& c = GetParam();
    std::unique_ptr<peer> server;
    std::filesystem::path root;
    const char* user = "test";
    const char* password = "secret";
    if (c.kind == server_kind::pyftpdlib) {
        pyftpd_options o;
        // Passive and active commands are switched in opposite directions, so just one mode is
        // left: with passive 1, PASV and EPSV work while PORT and EPRT are refused.
        o.pasv = o.epsv = c.passive != 0;
        o.port_command = o.eprt = c.passive == 0;
        auto p = std::make_unique<pyftpd_server>(o);
        // The root is read before the move, which leaves p empty.
        root = p->root();
        server = std::move(p);
    } else {
        // vsftpd logs in with a system account, so that account must exist before the server is
        // used, and the user and password are replaced to match.
        ensure_unix_account();
        vsftpd_options o;
        o.extra_config.push_back(c.passive ? "port_enable=NO" : "pasv_enable=NO");
        auto v = std::make_unique<vsftpd_server>(o);
        root = v->root();
        server = std::move(v);
        user = unix_user;
        password = unix_password;
    }
    ASSERT_EQ(open_system_session(server->address(), server->port(), c.passive, user, password), 0)
        << last_response();

    temp_dir local{"round-trip"};
    const auto bytes = random_bytes(777'777, 11);
    write_file(local / "out.bin", bytes);
    ASSERT_EQ(UploadFTPFile((local / "out.bin").c_str(), "trip.bin", nullptr, 0), 0)
        << last_response();
    // Checking the server's copy between the two transfers keeps an upload error from being
    // cancelled by the opposite error in the download.
    EXPECT_EQ(read_file_bytes(root / "trip.bin"), bytes);
    ASSERT_EQ(DownloadFTPFile((local / "in.bin").c_str(), "trip.bin", nullptr, 0), 0)
        << last_response();
    EXPECT_EQ(read_file_bytes(local / "in.bin"), bytes);
}

const round_trip_case round_trip_cases[] = {
    {"pyftpdlib_passive", server_kind::pyftpdlib, 1},
    {"pyftpdlib_active", server_kind::pyftpdlib, 0},
    {"vsftpd_passive", server_kind::vsftpd, 1},
    {"vsftpd_active", server_kind::vsftpd, 0},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, RoundTrip, ::testing::ValuesIn(round_trip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vt::test
