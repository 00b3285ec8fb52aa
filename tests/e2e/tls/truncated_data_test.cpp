// A TLS data stream that ends without the TLS close is never a complete file: a small
// FTPS server (Python's ssl module, which closes without the close message when told
// to) sends part of a file and drops the data connection, then says 226. Both engines,
// through the session-handle interface; the local file stays as it was.
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/tls_certificates.hpp"
#include "vt_ftp.h"

#include <gtest/gtest.h>

#include <thread>

namespace vt::test {
namespace {

// The Python server and the client under test meet through files in one temporary directory: the
// fixture writes the script there, starts it and waits for the port file. The test then logs in
// over explicit TLS and fetches a remote file onto a local one that already has contents. Since
// SIZE is answered with 550 and the transfer with 226, the control connection gives no hint of the
// loss. A run passes when the get returns an error and the old contents are still in place. The
// certificates are made on the first call and shared by later calls in the process.
const tls_certificates& certificates() {
    static const tls_certificates made;
    return made;
}

// Explicit FTPS with one file; RETR sends half of it over TLS and closes the data
// socket without the TLS close. Writes its port to argv[3].
constexpr const char* server_script = R"PY(import os, socket, ssl, sys
cert, key, port_file = sys.argv[1], sys.argv[2], sys.argv[3]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
listener = socket.create_server(("127.0.0.1", 0))
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
payload = bytes(range(256)) * 4096
while True:
    conn, _ = listener.accept()
    f = conn.makefile("rwb", buffering=0)
    def reply(text):
        f.write((text + "\r\n").encode())
    reply("220 ready")
    data_listener = None
    tls = None
    try:
        while True:
            line = f.readline()
            if not line:
                break
            verb = line.decode().strip().split(" ")[0].upper()
            if verb == "AUTH":
                reply("234 go")
                tls = ctx.wrap_socket(conn, server_side=True)
                f = tls.makefile("rwb", buffering=0)
            elif verb == "USER":
                reply("331 pass")
            elif verb == "PASS":
                reply("230 in")
            elif verb in ("PBSZ", "PROT", "TYPE", "OPTS"):
                reply("200 ok")
            elif verb == "FEAT":
                reply("211 no features")
            elif verb == "PWD":
                reply('257 "/"')
            elif verb == "SIZE":
                # No size anywhere: only the missing TLS close shows the file is cut.
                reply("550 no size")
            elif verb == "EPSV":
                data_listener = socket.create_server(("127.0.0.1", 0))
                reply("229 here (|||%d|)" % data_listener.getsockname()[1])
            elif verb == "PASV":
                data_listener = socket.create_server(("127.0.0.1", 0))
                p = data_listener.getsockname()[1]
                reply("227 here (127,0,0,1,%d,%d)" % (p // 256, p % 256))
            elif verb == "RETR":
                reply("150 sending")
                raw, _ = data_listener.accept()
                data = ctx.wrap_socket(raw, server_side=True)
                data.sendall(payload[: len(payload) // 2])
                # Shut without unwrap(): the stream ends without the TLS close.
                data.shutdown(socket.SHUT_RDWR)
                data.close()
                reply("226 done")
            elif verb == "QUIT":
                reply("221 bye")
                break
            else:
                reply("502 no")
    except (OSError, ssl.SSLError):
        pass
    conn.close()
)PY";

// The parameter is the engine constant handed to vt_ftp_new. Each run has its own directory and
// server process, so no port file or local file carries over from one engine to the other.
class TruncatedTlsData : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        write_file(FDir / "server.py", std::string(server_script));
        // The argument order is what the script reads from sys.argv: certificate, key, port file.
        FServer = child_process({"/usr/bin/python3", (FDir / "server.py").string(),
                                 certificates().server().cert.string(),
                                 certificates().server().key.string(), (FDir / "port").string()},
                                FDir / "server.log");
        // Waits up to 200 times 50 ms, so 10 seconds. The script writes the number under a .tmp
        // name and renames it, so once the file exists it holds the whole port.
        for (int i = 0; i < 200 && !std::filesystem::exists(FDir / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A fatal failure here keeps the test body from running with FPort still 0, and the
        // message shows the server's log.
        ASSERT_TRUE(std::filesystem::exists(FDir / "port")) << read_file(FDir / "server.log");
        FPort = std::stoi(read_file(FDir / "port"));
    }
    // Declared before FServer, so it is destroyed after it: the directory outlives the object for
    // the process that uses it.
    temp_dir FDir{"vt-tls-cut"};
    child_process FServer;
    int FPort = 0;
};

TEST_P(TruncatedTlsData, ACutStreamFailsAndLeavesTheLocalFileAlone) {
    // Known old contents make an overwritten, shortened or deleted file show up in the last check.
    write_file(FDir / "local.bin", "the old contents");
    vt_ftp* s = vt_ftp_new(GetParam());
    ASSERT_EQ(vt_ftp_set(s, "tls", "explicit"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(s, "tls_ca_file", certificates().ca().c_str()), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_set(s, "timeout", "10"), VT_FTP_OK);
    ASSERT_EQ(vt_ftp_connect(s, "127.0.0.1", FPort, "test", "secret"), VT_FTP_OK)
        << vt_ftp_error(s) << read_file(FDir / "server.log");
    // The payload is 256 * 4096 = 1048576 bytes, of which the server sends 524288 before it drops
    // the connection and reports 226. A client that trusted that reply would return VT_FTP_OK with
    // half a file.
    const int rc = vt_ftp_get(s, "file.bin", (FDir / "local.bin").c_str(), 0, nullptr, nullptr);
    // Either code will do: the cut may be reported as a closed connection or as a TLS error.
    EXPECT_TRUE(rc == VT_FTP_E_CLOSED || rc == VT_FTP_E_TLS) << rc << ": " << vt_ftp_error(s);
    EXPECT_NE(rc, VT_FTP_E_PARTIAL) << "no size was announced: the TLS end must show it";
    EXPECT_EQ(read_file(FDir / "local.bin"), "the old contents");
    vt_ftp_free(s);
}

INSTANTIATE_TEST_SUITE_P(Engines, TruncatedTlsData,
                         ::testing::Values(VT_FTP_ENGINE_SYSTEM, VT_FTP_ENGINE_SOCKET),
                         [](const auto& info) {
                             // Gives the runs readable names, ending in /system and /socket
                             // instead of an index.
                             return info.param == VT_FTP_ENGINE_SYSTEM ? "system" : "socket";
                         });

} // namespace
} // namespace vt::test
