// Single commands against the scripted server: the USER text through an FTP proxy, the
// accepted codes, what SIZE and quoted paths leave behind, the masked password, refused
// command texts, and misuse reported through OnError or FtpException.
#include "scripted/ftp_client/scripted_client.hpp"

namespace vt::test {
namespace {

using Commands = ScriptedClient;
using Operation = void (ftp::TCustomFtpCli::*)();

TEST_F(Commands, UserTextNamesTheServerThroughAProxy) {
    struct row {
        const char* port;
        const char* user_line;
    };
    const row rows[] = {
        {"ftp", "USER test@ftp.example.com"},
        {"FTP", "USER test@ftp.example.com"},
        {"21", "USER test@ftp.example.com"},
        {"2121", "USER test@ftp.example.com:2121"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.port);
        // Each row has its own client, log and proxy, so no login state or recorded command
        // carries over from the row before.
        ftp::TCustomFtpCli c;
        event_log log(c);
        ftp_script s;
        s.greet("220 Proxy ready");
        s.on(r.user_line).reply("230 Logged in through the proxy");
        scripted_server proxy(std::move(s));
        c.ConnectionType(ftp::TFtpConnectionType::ftpProxy);
        c.ProxyServer = proxy.address();
        c.ProxyServerPort = std::to_string(proxy.port());
        c.HostName = "ftp.example.com"; // only the proxy looks this name up
        c.Port = r.port;
        c.UserName = "test";
        c.PassWord = "secret";
        log.call([&] { c.BeginLogin(); });
        // An ASSERT, because the checks below read results that exist only once the login has
        // ended.
        ASSERT_TRUE(log.wait_done()) << proxy.report();
        EXPECT_EQ(log.last_error, 0) << c.reply_line();
        // 230 to USER: no PASS follows.
        EXPECT_EQ(proxy.commands(), strings{r.user_line});
    }
}

// One session runs all the rows. The same code can be success for one command and failure for
// another: 250 is accepted for RNTO but refused for RNFR, which wants a 350.
TEST_F(Commands, RepliesAreJudgedByEachCommandsCodes) {
    struct row {
        const char* name;
        Operation operation;
        const char* command;
        const char* reply;
        std::uint16_t err_code;
        TFtpRequest kind;
    };
    using C = ftp::TCustomFtpCli;
    // An err_code of 0 means the reply was accepted; otherwise it is the error the request must
    // end with. Each row's command text must match what the client builds from the three names set
    // after the login.
    const row rows[] = {
        {"quote 350", &C::SendQuote, "SITE X", "350 Go on", 0, TFtpRequest::rqQuote},
        {"quote 502", &C::SendQuote, "SITE X", "502 Not here", 502, TFtpRequest::rqQuote},
        {"cwd 257", &C::SendCwd, "CWD dir", "257 \"/dir\" ok", 0, TFtpRequest::rqCwd},
        {"cwd 550", &C::SendCwd, "CWD dir", "550 No such dir", 550, TFtpRequest::rqCwd},
        {"rnfr 250 unexpected", &C::SendRnfr, "RNFR old", "250 Hm", 250, TFtpRequest::rqRnfr},
        {"rnto 250", &C::SendRnto, "RNTO SITE X", "250 Renamed", 0, TFtpRequest::rqRnto},
        {"syst 215", &C::SendSyst, "SYST", "215 UNIX Type: L8", 0, TFtpRequest::rqSyst},
        {"type ascii", &C::SendTypeAscii, "TYPE A", "200 Type A", 0, TFtpRequest::rqType},
        {"dele 550", &C::SendDele, "DELE old", "550 Busy", 550, TFtpRequest::rqDele},
        {"abor 226", &C::SendAbor, "ABOR", "226 Nothing to abort", 0, TFtpRequest::rqAbor},
        // A code is three digits: a line led by more is text, and the reply that follows
        // it is the answer.
        {"cwd after 2500", &C::SendCwd, "CWD dir", "2500 Not a code\r\n550 No", 550,
         TFtpRequest::rqCwd},
        {"quote after 2000", &C::SendQuote, "SITE X", "2000 Not a code\r\n200 Done", 0,
         TFtpRequest::rqQuote},
        // Code 0 must not end a refused command as 0.
        {"cwd 000", &C::SendCwd, "CWD dir", "000 Zero", 500, TFtpRequest::rqCwd},
    };
    // The script is built in row order and the calls below follow the same order. That matters
    // because CWD dir and SITE X each come several times with different replies.
    ftp_script s = login_script();
    for (const row& r : rows) {
        s.on(r.command).reply(r.reply);
    }
    serve(std::move(s));
    log_in();
    client().HostDirName = "dir";
    client().HostFileName = "old";
    // This one value serves two commands: SendQuote sends it as the whole command text, and
    // SendRnto takes it as the new name, hence "RNTO SITE X" in the table.
    client().LocalFileName("SITE X");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        run([&] { (client().*r.operation)(); });
        EXPECT_EQ(log_.last_kind, r.kind);
        EXPECT_EQ(log_.last_error, r.err_code);
        EXPECT_EQ(client().command_result(), r.err_code);
        const std::string_view reply = r.reply;
        // Without a line feed rfind gives npos, and npos + 1 wraps to 0, so the whole reply is
        // kept. For "2500 Not a code\r\n550 No" the part after the line feed, "550 No", is left.
        const std::string last_line(reply.substr(reply.rfind('\n') + 1));
        EXPECT_EQ(client().reply_line(), last_line);
        // An accepted row that follows a refused one, such as RNTO after RNFR, also shows that a
        // new command clears the earlier error text.
        EXPECT_EQ(client().ErrorMessage(), r.err_code == 0 ? "" : last_line);
    }
    EXPECT_TRUE(server_->wait_done()) << server_->report();
}

// SIZE and PWD/MKD leave their results in remote_size and reply_path. Each new answer must replace
// the old value, even when nothing usable can be read from it.
TEST_F(Commands, SizeAndQuotedPathsAreKept) {
    ftp_script s = login_script();
    s.on("SIZE big.iso").reply("213 5000000000");
    s.on("SIZE gone").reply("550 No such file");
    s.on("SIZE negative").reply("213 -5");
    s.on("SIZE odd").reply("213 12abc");
    // Inside the quoted path a doubled quote stands for one quote, so this reply must read back as
    // /a "b" c.
    s.on("PWD").reply("257 \"/a \"\"b\"\" c\" is the current directory");
    s.on("MKD new").reply("257 \"/new\" created");
    s.on("PWD").reply("257 no quotes here");
    serve(std::move(s));
    log_in();

    client().HostFileName = "big.iso";
    run([&] { client().SendSize(); });
    EXPECT_EQ(client().remote_size(), 5000000000); // beyond 32 bits
    client().HostFileName = "gone";
    run([&] { client().SendSize(); });
    EXPECT_EQ(log_.last_error, 550);
    // The failed SIZE must not leave the 5000000000 of the file before it.
    EXPECT_EQ(client().remote_size(), 0);
    // A size that is not a non-negative number is unknown: 0.
    for (const char* name : {"negative", "odd"}) {
        client().HostFileName = name;
        run([&] { client().SendSize(); });
        // The code 213 is accepted whatever text follows it, so the command succeeds and only the
        // size is unknown.
        EXPECT_EQ(log_.last_error, 0) << name;
        EXPECT_EQ(client().remote_size(), 0) << name;
    }

    run([&] { client().SendPwd(); });
    EXPECT_EQ(client().reply_path(), "/a \"b\" c");
    client().HostFileName = "new";
    run([&] { client().SendMkd(); });
    EXPECT_EQ(client().reply_path(), "/new");
    run([&] { client().SendPwd(); });
    // A 257 without quotes empties the path; keeping "/new" from MKD would pass off a stale
    // directory as the current one.
    EXPECT_EQ(client().reply_path(), "");
}

TEST_F(Commands, RefusedCallLeavesTheRunningCommandAlone) {
    ftp_script s = login_script();
    s.on("SIZE f").reply("213 42");
    s.on("PWD").reply("257 \"/here\"");
    serve(std::move(s));
    log_in();
    client().HostFileName = "f";
    // No such local file exists, so the REST further down has no partial download to resume from.
    client().LocalFileName("/nonexistent/local/file");

    // The refused PWD names another step; SIZE must still read its size.
    log_.call([&] { client().SendSize(); });
    // Called straight after SendSize, with no wait between, so SIZE is still under way and this
    // call must be refused.
    log_.call([&] { client().SendPwd(); });
    ASSERT_TRUE(log_.wait_done());
    EXPECT_EQ(log_.last_kind, TFtpRequest::rqSize);
    EXPECT_EQ(client().remote_size(), 42);

    // A REST with nothing to resume sends nothing, but must not end PWD either.
    log_.call([&] { client().SendPwd(); });
    log_.call([&] { client().SendRest(); });
    ASSERT_TRUE(log_.wait_done());
    log_.drain();
    // Each refused call adds an error entry but no done entry; the one done entry that follows
    // belongs to the command that was already running.
    EXPECT_EQ(log_.only({"error", "done"}),
              (strings{"error FTP component not ready", done_entry(TFtpRequest::rqSize, 0),
                       "error FTP component not ready", done_entry(TFtpRequest::rqPwd, 0)}));
    EXPECT_EQ(client().reply_path(), "/here");
}

TEST_F(Commands, PasswordIsSentButNeverShown) {
    serve(login_script());
    strings seen_by_on_command;
    // OnCommand gets the real line, password included, since it may change what is sent. Only the
    // display text is masked.
    client().OnCommand = [&](ftp::TCustomFtpCli&, std::string& cmd) {
        seen_by_on_command.push_back(cmd);
    };
    run([&] { client().BeginLogin(); });
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(log_.only("display >"), (strings{"display > USER test", "display > PASS ****"}));
    EXPECT_EQ(seen_by_on_command, (strings{"USER test", "PASS secret"}));
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret"}));
}

// A line end inside a name would split one command into two: "x\r\nDELE important" would reach the
// server as DELE x and then DELE important.
TEST_F(Commands, LineEndsAndNulInCommandTextsAreRefused) {
    using namespace std::string_literals;
    ftp_script s = login_script();
    s.on("NOOP").reply("200 Still here");
    serve(std::move(s));
    log_in();

    struct row {
        const char* name;
        std::function<void()> setup;
        Operation operation;
    };
    // The NUL row needs the s suffix: a plain literal converted to std::string would stop at the
    // NUL and leave just "a".
    const row rows[] = {
        {"name with CR LF", [&] { client().HostFileName = "x\r\nDELE important"; },
         &ftp::TCustomFtpCli::SendDele},
        {"quoted text with LF", [&] { client().LocalFileName("NOOP\nDELE important"); },
         &ftp::TCustomFtpCli::SendQuote},
        {"directory with NUL", [&] { client().HostDirName = "a\0b"s; },
         &ftp::TCustomFtpCli::SendCwd},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.setup();
        log_.clear();
        log_.call([&] { (client().*r.operation)(); });
        // The error is the sole entry, so the refusal comes before any state change, display line
        // or done event.
        EXPECT_EQ(log_.entries, strings{"error Command text holds CR, LF or NUL"});
        EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);
    }
    // Without OnError the refusal is raised to the caller.
    client().OnError = nullptr;
    client().HostFileName = "x\rDELE important";
    EXPECT_THROW(client().SendSize(), ftp::FtpException);

    // Nothing of it reached the server, and the connection still works.
    client().LocalFileName("NOOP");
    run([&] { client().SendQuote(); });
    EXPECT_EQ(log_.last_error, 0);
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "NOOP"}));
    // The login and the NOOP; refused calls never end as a request.
    EXPECT_EQ(log_.done_count, 2);
}

// A server cuts a longer line and reads its rest as a command of its own: a line over
// 4096 bytes is refused before anything is sent, also one OnCommand made so long.
TEST_F(Commands, CommandLinesOverTheLimitAreRefusedUnsent) {
    const std::string longest(4096 - 5, 'n'); // "DELE " and the name: 4096 bytes
    ftp_script s = login_script();
    s.on("DELE " + longest).reply("250 Deleted");
    serve(std::move(s));
    log_in();

    // One byte over the limit, 4097 with "DELE ", is refused at the call itself; exactly 4096 goes
    // through below.
    client().HostFileName = longest + "n";
    log_.call([&] { client().SendDele(); });
    EXPECT_EQ(log_.entries, strings{"error Command line too long"});
    EXPECT_EQ(client().client_state(), TFtpClientState::stIdle);

    client().HostFileName = longest;
    run([&] { client().SendDele(); });
    EXPECT_EQ(log_.last_error, 0) << client().reply_line();

    // Here PWD grows to 5003 bytes only after the request has started, so the refusal cannot be a
    // plain error at the call. The request ends with 500 and a reply line made by the client, and
    // the server never sees PWD.
    client().OnCommand = [](ftp::TCustomFtpCli&, std::string& cmd) { cmd.append(5000, 'x'); };
    run([&] { client().SendPwd(); });
    EXPECT_EQ(log_.last_error, 500);
    EXPECT_EQ(client().reply_line(), "500 Command line too long");
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "DELE " + longest}));
}

TEST_F(Commands, MisuseIsReportedAndStartsNothing) {
    ftp_script s = login_script();
    // The server never answers PWD, which keeps the client awaiting a reply for the second half of
    // the test.
    s.on("PWD").hang();
    serve(std::move(s));

    struct row {
        const char* name;
        std::function<void()> setup;
        Operation operation;
        const char* message;
    };
    // These rows run before any login, so the last three also show that an empty field is reported
    // ahead of the missing connection. The setups add up: a cleared field stays empty for later
    // rows, and the user name and password are set again before the login.
    const row rows[] = {
        {"not connected", [] {}, &ftp::TCustomFtpCli::SendPwd, "FTP component not connected"},
        {"no user name", [&] { client().UserName.clear(); }, &ftp::TCustomFtpCli::SendUser,
         "UserName empty"},
        {"no password", [&] { client().PassWord.clear(); }, &ftp::TCustomFtpCli::SendPass,
         "Password empty"},
        {"no directory", [&] { client().HostDirName.clear(); }, &ftp::TCustomFtpCli::SendCwd,
         "HostDirName empty"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.setup();
        // With OnError the handler gets the text; without it FtpException carries it.
        log_.clear();
        log_.call([&] { (client().*r.operation)(); });
        EXPECT_EQ(log_.entries, strings{std::string("error ") + r.message});
        // A second client without OnError gets the same fields, so the same misuse must surface as
        // an exception with the same text.
        ftp::TCustomFtpCli plain;
        plain.UserName = client().UserName;
        plain.PassWord = client().PassWord;
        plain.HostDirName = client().HostDirName;
        try {
            (plain.*r.operation)();
            ADD_FAILURE() << "no FtpException";
        } catch (const ftp::FtpException& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }

    // A command while another awaits its reply.
    client().UserName = "test";
    client().PassWord = "secret";
    log_in();
    log_.call([&] { client().SendPwd(); });
    // USER, PASS and PWD: waiting for the third makes sure PWD has reached the server before the
    // next command is tried.
    ASSERT_TRUE(server_->wait_commands(3));
    log_.clear();
    log_.call([&] { client().SendSyst(); });
    EXPECT_EQ(log_.entries, strings{"error FTP component not ready"});
    client().OnError = nullptr;
    // A whole sequence is refused just as a single command is, and the state check after it shows
    // that PWD is still awaiting its reply.
    EXPECT_THROW(client().BeginRename(), ftp::FtpException);
    EXPECT_EQ(client().client_state(), TFtpClientState::stAwaitingReply);
    log_.drain();
    EXPECT_EQ(server_->commands(), (strings{"USER test", "PASS secret", "PWD"}));
    EXPECT_EQ(log_.done_count, 1); // the login only
}

} // namespace
} // namespace vt::test
