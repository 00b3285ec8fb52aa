// TCustomFtpCli: the event-driven FTP client. It runs one request at a time over two
// sockets it owns, a control connection and a data connection. Every operation returns
// at once; socket notifications from the thread's message queue drive the request, and
// the end of each request reaches OnRequestDone through a message the client posts to
// its own hidden window, never from inside the handler that ended it.
//
// Where each part lives:
//   custom_ftp_cli.cpp      object, settings, states, FinishRequest, the hidden window
//   life_frame.cpp          the frames that tell whether a handler destroyed the client
//   control_connection.cpp  lookup, connect, greeting, reading replies, writing commands
//   commands.cpp            single commands, judging replies, AbortRequest
//   sequences.cpp           the multi-step engine and the sequences without data steps
//   the data side           PASV/PORT, transfers, progress, data sequences, TFtpClient
#pragma once

#include "ftp_protocol/reply_reader.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/file_stream.hpp"
#include "platform/message_queue.hpp"
#include "platform/stream.hpp"
#include "platform/wsocket.hpp"
#include "tls/tls_channel.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vt::ftp {

// The reply-text readers are shared with the system engine.
using ftp_protocol::ParseNumber;
using ftp_protocol::ParseQuoted;
using ftp_protocol::SkipBlanks;

// The client's state; 6 is a value of the enumeration that is never entered.
enum class TFtpClientState : std::uint8_t {
    stDisconnected = 0,     // the control connection has just closed
    stIdle = 1,             // no request is running
    stBetweenSteps = 2,     // a step has ended and the next is starting; after a close
    stResolving = 3,        // the server name is being looked up
    stGreeted = 4,          // the 220 greeting has been read
    stAborting = 5,         // an abort is in progress
    stAwaitingGreeting = 7, // the TCP connection is being opened; the greeting is awaited
    stAwaitingReply = 8,    // a command has been sent; its final reply is awaited
    stPassiveReady = 9,     // a 227 reply to PASV has been read
};

// The state's name for traces, "stIdle" and so on; "(unknown)" for a value with none.
const char* state_name(TFtpClientState state) noexcept;

// One protocol step. Bit n of a TFtpStepSet stands for the step of value n.
enum class TFtpStep : std::uint8_t {
    stepNone = 0,
    stepOpen = 1,
    stepUser = 2,
    stepPass = 3,
    stepCwd = 4,
    stepSize = 5,
    stepMkd = 6,
    stepRmd = 7,
    stepRnfr = 8,
    stepRnto = 9,
    stepRetr = 10,
    stepList = 11,
    stepQuit = 12,
    stepSyst = 13,
    stepDele = 14,
    stepPwd = 15,
    stepQuote = 16,
    stepStor = 17,
    stepType = 18,
    stepRest = 19,
    stepCdup = 20,
    stepNlst = 21,
    stepAppe = 22,
    stepDataPort = 23,
    stepAbor = 24,
};

// A set of steps, 32 bits wide.
class TFtpStepSet {
public:
    constexpr TFtpStepSet() = default;
    constexpr TFtpStepSet(std::initializer_list<TFtpStep> steps) {
        for (TFtpStep s : steps) {
            bits_ |= bit(s);
        }
    }
    constexpr bool contains(TFtpStep s) const noexcept { return (bits_ & bit(s)) != 0; }
    constexpr void insert(TFtpStep s) noexcept { bits_ |= bit(s); }
    constexpr void erase(TFtpStep s) noexcept { bits_ &= ~bit(s); }
    constexpr bool empty() const noexcept { return bits_ == 0; }
    constexpr void clear() noexcept { bits_ = 0; }
    constexpr std::uint32_t bits() const noexcept { return bits_; }
    constexpr bool operator==(const TFtpStepSet&) const = default;

private:
    static constexpr std::uint32_t bit(TFtpStep s) noexcept {
        return std::uint32_t{1} << static_cast<unsigned>(s);
    }
    std::uint32_t bits_ = 0;
};

// The kind of a request, reported as RqType by OnRequestDone. 20 and 21 are never used.
enum class TFtpRequest : std::uint8_t {
    rqNone = 0,
    rqOpen = 1,
    rqUser = 2,
    rqPass = 3,
    rqCwd = 4,
    rqLogin = 5,
    rqSessionGet = 6,
    rqList = 7,
    rqNameList = 8,
    rqDataPort = 9,
    rqGet = 10,
    rqSessionList = 11,
    rqSessionNameList = 12,
    rqSessionSyst = 13,
    rqSyst = 14,
    rqQuit = 15,
    rqAbor = 16,
    rqSize = 17,
    rqPut = 18,
    rqAppend = 19,
    rqMkd = 22,
    rqRmd = 23,
    rqSessionRename = 24,
    rqDele = 25,
    rqRename = 26,
    rqRnto = 27,
    rqRnfr = 28,
    rqSessionDelete = 29,
    rqSessionMkd = 30,
    rqSessionRmd = 31,
    rqPwd = 32,
    rqQuote = 33,
    rqCdup = 34,
    rqSessionQuote = 35,
    rqSessionPut = 36,
    rqType = 37,
    rqRest = 38,
    rqResumeGet = 39,
    rqSessionResumeGet = 40,
    rqResumePut = 41,
    rqSessionResumePut = 42,
};

enum class TFtpOption : std::uint8_t {
    ftpAcceptLF = 0,       // a reply line may end with LF alone
    ftpNoAutoResumeAt = 1, // REST takes the caller's offset, not the local file's size
};

// A set of options.
class TFtpOptions {
public:
    constexpr TFtpOptions() = default;
    constexpr TFtpOptions(std::initializer_list<TFtpOption> options) {
        for (TFtpOption o : options) {
            bits_ |= bit(o);
        }
    }
    constexpr bool contains(TFtpOption o) const noexcept { return (bits_ & bit(o)) != 0; }
    constexpr void insert(TFtpOption o) noexcept { bits_ |= bit(o); }
    constexpr void erase(TFtpOption o) noexcept { bits_ &= ~bit(o); }
    constexpr bool operator==(const TFtpOptions&) const = default;

private:
    static constexpr std::uint8_t bit(TFtpOption o) noexcept {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(o));
    }
    std::uint8_t bits_ = 0;
};

enum class TFtpShareMode : std::uint8_t {
    ftpShareCompat = 0,
    ftpShareExclusive = 1,
    ftpShareDenyWrite = 2,
    ftpShareDenyRead = 3,
    ftpShareDenyNone = 4,
};

enum class TFtpConnectionType : std::uint8_t {
    ftpDirect = 0,
    ftpProxy = 1,
    ftpSocks4 = 2,
    ftpSocks4A = 3,
    ftpSocks5 = 4,
};

// Raised for misuse when no OnError handler is assigned; carries only a message.
class FtpException : public std::runtime_error {
public:
    explicit FtpException(const std::string& message) : std::runtime_error(message) {}
};

class TCustomFtpCli;

// Event types. Every handler gets the client as Sender; an unassigned one is skipped.
using TFtpDisplay = std::function<void(TCustomFtpCli& Sender, std::string& Msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli& Sender, std::string& Cmd)>;
using TFtpNotify = std::function<void(TCustomFtpCli& Sender)>;
using TFtpProgress = std::function<void(TCustomFtpCli& Sender, std::int64_t Count, bool& Abort)>;
using TFtpSessionEvent = std::function<void(TCustomFtpCli& Sender, std::uint16_t ErrCode)>;
using TFtpRequestDone =
    std::function<void(TCustomFtpCli& Sender, TFtpRequest RqType, std::uint16_t ErrCode)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli& Sender, bool& bCancel)>;
using TFtpBgException =
    std::function<void(TCustomFtpCli& Sender, const std::exception& E, bool& CanClose)>;

// Messages of the client's hidden window.
inline constexpr std::uint32_t MSG_REQUEST_FINISHED = platform::WM_USER + 1; // 0, ErrCode
inline constexpr std::uint32_t MSG_START_SEND = platform::WM_USER + 2;       // 0, 0

// A message as the hidden window's procedure hands it to HandleWindowMessage.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// The data side's block sizes unless the owner sets others (set_block_sizes).
inline constexpr std::size_t default_send_block_size = 1460;
inline constexpr std::size_t default_receive_block_size = 4096;
// An upload reads and reports its blocks one by one but hands as many of them to the
// socket in one send as fit in this many bytes (176 default blocks, about 256 KiB), and
// at least one, so a gigabyte is not 700,000 system calls.
inline constexpr std::size_t send_batch_bytes = 176 * default_send_block_size;
// The largest block either way: what one receive of the socket can report.
inline constexpr std::size_t max_block_size = 0x7fffffff;
// The longest command line sent, without its CR LF; a longer one is refused unsent.
inline constexpr std::size_t max_command_line = 4096;

class TFtpClient;

// FTPS: none, explicit (AUTH TLS after the greeting) or implicit (TLS from the first byte).
enum class ftp_tls_mode : std::uint8_t { none, explicit_tls, implicit_tls };

// What the client asks of TLS; the default is plain FTP.
struct ftp_tls_options {
    ftp_tls_mode mode = ftp_tls_mode::none;
    // PROT P: data connections in TLS too, each resuming the control connection's
    // session; false: PROT C, data in clear.
    bool protect_data = true;
    vt::tls::tls_settings settings; // certificate checks, CA file, versions
};

class TCustomFtpCli {
public:
    // A method of the client run when a reply or a step is complete; null when unset.
    using continuation = void (TCustomFtpCli::*)();

    // Creates the hidden window and both sockets, on the calling thread's queue.
    TCustomFtpCli();
    // Destroys the hidden window and frees a stream the client opened. Sends nothing,
    // closes nothing first and fires no event of the client.
    virtual ~TCustomFtpCli();
    TCustomFtpCli(const TCustomFtpCli&) = delete;
    TCustomFtpCli& operator=(const TCustomFtpCli&) = delete;

    // ---- Settings -------------------------------------------------------------------
    std::string HostName;              // server host name or dotted IPv4 address
    std::string Port = "ftp";          // server port: a service name or a number
    std::string LocalAddr = "0.0.0.0"; // local address both sockets bind to
    std::string UserName;              // account for USER
    std::string PassWord;              // password for PASS
    std::string HostDirName;           // remote directory for CWD
    std::string HostFileName;          // remote file of SIZE, MKD, RMD, DELE, RNFR, transfers
    bool DisplayFileFlag = false;      // received data goes line by line to OnDisplayFile
    TFtpOptions Options{TFtpOption::ftpAcceptLF};
    std::string ProxyServer;             // FTP proxy host used with ftpProxy
    std::string ProxyServerPort = "ftp"; // its port; empty means Port
    // Passive data connections go to the control connection's server, with the 227
    // reply's port. Set this to take the reply's address as well (a hostile server could
    // otherwise aim the client at any host, so it is off by default).
    bool trust_passive_address = false;
    // Active mode: a data connection from any address but the control connection's
    // peer is closed and listening goes on. Multi-homed servers may need it off.
    bool check_data_peer = true;
    // Data blocks: a download takes up to receive_block_size() bytes from the data
    // socket per notification, an upload reads send_block_size() bytes from its stream
    // at a time, and each block gets one progress report (OnProgress). Taken at the next
    // block, so they may change between transfers; 0 keeps the size as it is, anything
    // above max_block_size counts as max_block_size. The buffers are made at the first
    // transfer that needs them and kept.
    void set_block_sizes(std::size_t receive, std::size_t send) noexcept;
    std::size_t receive_block_size() const noexcept { return receive_block; }
    std::size_t send_block_size() const noexcept { return send_block; }
    // The command of a listing request (LIST by default; MLSD for machine listings).
    std::string list_verb = "LIST";
    // Passive (PASV) or active (PORT) data connections; a proxy or SOCKS connection type
    // sets passive itself.
    bool passive() const noexcept { return FUsePassive; }
    void passive(bool use_passive) noexcept { FUsePassive = use_passive; }
    // Address family of the server's name lookup: v4 (the default, IPv4 only), v6 or
    // any (whichever address the resolver gives first). Over an IPv6 control connection
    // data connections use EPSV and EPRT (RFC 2428); over IPv4 they keep PASV and PORT.
    platform::ip_family address_family = platform::ip_family::v4;
    // TLS on the control and data connections. With a mode other than none the login
    // never goes out in clear: a server that refuses AUTH TLS, or a handshake that
    // fails, ends the open with the control connection closed. After the handshake
    // PBSZ 0 and PROT P or C go out; the open ends with them.
    ftp_tls_options tls;
    // Why TLS failed in the last request ("" when it did not), in one line, and whether
    // the server's certificate was the reason.
    const std::string& tls_failure() const noexcept { return FTls.failure; }
    bool tls_certificate_failure() const noexcept { return FTls.certificate_failure; }

    // Local file of transfers; also the new name of RNTO and the text of a quoted
    // command. Writing a non-empty name makes the client forget that its transfer
    // stream is the caller's.
    const std::string& LocalFileName() const noexcept { return local_file_name; }
    void LocalFileName(std::string name);
    // Transfer type: true is 'I', false is 'A'.
    bool Binary() const noexcept { return FTransferType == 'I'; }
    void Binary(bool binary) noexcept { FTransferType = binary ? 'I' : 'A'; }
    // The first error text of the current command or request.
    const std::string& ErrorMessage() const noexcept { return FReply.error_message; }

    TFtpShareMode ShareMode() const noexcept;
    void ShareMode(TFtpShareMode mode) noexcept;
    // Refused with "FTP component connected" while the control connection is up.
    TFtpConnectionType ConnectionType() const noexcept;
    void ConnectionType(TFtpConnectionType type);
    std::string SocksServer() const;
    void SocksServer(const std::string& server);
    std::string SocksPort() const;
    void SocksPort(const std::string& port);
    std::string SocksUserCode() const;
    void SocksUserCode(const std::string& user_code);
    std::string SocksPassword() const;
    void SocksPassword(const std::string& password);

    // Read access to the reply record and the request.
    TFtpClientState client_state() const noexcept { return FClientState; }         // FClientState
    TFtpRequest request_kind() const noexcept { return FRequestKind; }             // FRequestKind
    const std::string& reply_line() const noexcept { return FReply.FReplyLine; }   // FReplyLine
    std::int32_t reply_code() const noexcept { return FReply.FReplyCode; }         // FReplyCode
    std::int32_t command_result() const noexcept { return FReply.FCommandResult; } // FCommandResult
    std::int64_t remote_size() const noexcept { return FReply.FRemoteSize; }       // FRemoteSize
    const std::string& reply_path() const noexcept { return FReply.FReplyPath; }   // FReplyPath
    bool control_up() const noexcept { return FConnection.FControlUp; }            // FControlUp
    // Of the running or last transfer: the count a binary RETR's 150 or 125 named (-1
    // none), and whether the transfer failed because the bytes that came differ from
    // the count announced or named by SIZE.
    std::int64_t announced_size() const noexcept { return FTransfer.size_announced; }
    bool size_mismatch() const noexcept { return FTransfer.size_mismatch; }
    // FResumeOffset: the byte offset of REST, set by the caller before a resumed upload.
    std::int64_t resume_offset() const noexcept { return FResumeOffset; }
    void set_resume_offset(std::int64_t offset) noexcept { FResumeOffset = offset; }

    // Lends the client a stream for the next transfers (the client never frees it); a
    // null stream takes the loan back. A stream given empties LocalFileName.
    void SetCallerStream(platform::stream* stream) noexcept;

    // The control and the data socket, for an owner that installs their message-pump
    // hook or marks them terminated. Both live as long as the client.
    platform::TWSocket& control_socket() noexcept { return *FCommandSocket; }
    platform::TWSocket& data_socket() noexcept { return *FTransferSocket; }

    // ---- Events ---------------------------------------------------------------------
    // OnRequestDone, OnSessionConnected, OnSessionClosed and OnResponse may destroy the
    // client, unless they fire inside a call made from another of its events; a blocking
    // call of TFtpClient waiting meanwhile returns false. So may OnStateChange on the
    // change to stIdle that ends an abort. The other events fire in the middle of the
    // client's work and must not destroy it.
    // Receives a line for each state change ("state stIdle -> stResolving"), for tests
    // and debugging; it fires next to OnStateChange and must not destroy the client.
    std::function<void(const std::string& line)> trace;
    TFtpDisplay OnDisplay;                 // "> " commands, "< " replies, "! " own notices
    TFtpDisplay OnDisplayFile;             // each line of received data with DisplayFileFlag
    TFtpDisplay OnError;                   // misuse, instead of raising FtpException
    TFtpCommand OnCommand;                 // before each command line is sent; may change it
    TFtpNotify OnResponse;                 // after each line read; FReplyLine holds it
    TFtpProgress OnProgress;               // during transfers; Abort stops the transfer
    TFtpSessionEvent OnSessionConnected;   // the 220 greeting has been read
    TFtpSessionEvent OnSessionClosed;      // an established control connection closed
    TFtpRequestDone OnRequestDone;         // from the queue, once per request
    TFtpNotify OnStateChange;              // after every change of FClientState
    TFtpReadyToTransmit OnReadyToTransmit; // before an upload starts; may cancel it
    TFtpBgException OnBgException;         // an exception escaped a hidden-window handler

    // ---- Operations -----------------------------------------------------------------
    // Each returns at once. A started request ends with exactly one OnRequestDone; a
    // failed precondition starts nothing, posts nothing and goes to ReportError.
    virtual void WriteCommandLine(std::string Cmd);
    virtual void DoDisplay(const std::string& Msg);
    virtual void DoReadyToTransmit(bool& bCancel);
    virtual void DoDisplayFile(const std::string& Msg);
    virtual void DoError(const std::string& Msg);
    // Fires OnProgress; false when the handler asks to abort (the data socket is closed).
    virtual bool DoProgress();
    virtual void SendDataPort();
    virtual void ShowTransferStats();
    virtual void HandleWindowMessage(TMessage& Msg);
    virtual platform::window_handle CreateNotifyWindow();
    virtual void DestroyNotifyWindow(platform::window_handle Handle);
    virtual void HandleHandlerException(const std::exception& E);
    virtual void OpenControl();
    virtual void SendUser();
    virtual void SendPass();
    virtual void BeginLogin();
    virtual void SendQuit();
    // Abandons everything at once, in any state: closes both connections and ends a
    // running request.
    virtual void AbortRequest();
    virtual void BeginGet();
    virtual void SendRetr();
    virtual void BeginSessionGet();
    virtual void BeginPut();
    virtual void SendStor();
    virtual void BeginSessionPut();
    virtual void BeginAppend();
    virtual void SendAppe();
    virtual void BeginSessionAppend();
    virtual void SendList();
    virtual void BeginList();
    virtual void SendNlst();
    virtual void BeginNameList();
    virtual void SendType();
    virtual void SendTypeBinary();
    virtual void SendTypeAscii();
    virtual void SendPwd();
    virtual void SendCwd();
    virtual void SendCdup();
    virtual void BeginSessionList();
    virtual void BeginSessionNameList();
    virtual void SendSyst();
    virtual void BeginSessionSyst();
    virtual void SendSize();
    virtual void BeginSessionSize();
    virtual void SendMkd();
    virtual void BeginSessionMkd();
    virtual void SendRmd();
    virtual void BeginSessionRmd();
    virtual void SendDele();
    virtual void BeginSessionDelete();
    virtual void SendRnfr();
    virtual void SendRnto();
    virtual void BeginRename();
    virtual void BeginSessionRename();
    virtual void SendQuote();
    virtual void BeginSessionQuote();
    virtual void SendAbor();
    virtual void SendRest();
    virtual void BeginResumeGet();
    virtual void BeginSessionResumeGet();
    virtual void BeginResumePut();
    virtual void BeginSessionResumePut();

    // True in stIdle, stBetweenSteps and stPassiveReady; otherwise reports
    // "FTP component not ready" and returns false.
    bool CheckReady();
    // Misuse: fires OnError when assigned, else raises FtpException(Msg). Stores nothing.
    void ReportError(const std::string& Msg);

private:
    friend class TFtpClient;

    // ---- Lifetime: a handler may destroy the client ------------------------------------
    // Whatever runs a handler does so inside a life_frame. The destructor marks every
    // frame open at that moment, so the code that ran the handler learns that the client
    // is gone and touches nothing of it. Frames nest with the calls and cost two pointer
    // writes: no allocation, no reference count. (Opening and closing a frame live in
    // life_frame.cpp, where no caller's frame is in view of the compiler.)
    class life_frame {
    public:
        explicit life_frame(TCustomFtpCli& client) noexcept;
        ~life_frame();
        life_frame(const life_frame&) = delete;
        life_frame& operator=(const life_frame&) = delete;
        bool client_alive() const noexcept { return client_ != nullptr; }

    private:
        friend class TCustomFtpCli;
        TCustomFtpCli* client_;
        life_frame* outer_;
    };

    // Runs call, which may run any handler; false when the client was destroyed
    // meanwhile, and then the caller returns at once. Every handler that may destroy the
    // client, and every notice shown on the way out of a failure, runs through it.
    template <class Call> [[nodiscard]] bool survives(Call&& call) {
        life_frame frame(*this);
        std::forward<Call>(call)();
        return frame.client_alive();
    }
    // Fires an event when a handler is assigned, as survives() does.
    template <class Event, class... Args>
    [[nodiscard]] bool fire(const Event& event, Args&&... args) {
        return !event || survives([&] { event(*this, std::forward<Args>(args)...); });
    }
    // DoDisplay and DoDisplayFile, as survives() does.
    [[nodiscard]] bool display(const std::string& Msg);
    [[nodiscard]] bool display_file(const std::string& Msg);

    // What a progress report asked for.
    enum class progress_outcome : std::uint8_t { go_on, abort, destroyed };
    progress_outcome report_progress();

    // ---- Core: object and states (custom_ftp_cli.cpp) ---------------------------------
    // The one place FClientState changes; traces the change and fires OnStateChange.
    void SetClientState(TFtpClientState state);
    void NoteErrorMessage();
    // Ends the current command or request; the second call for one command does nothing.
    void FinishRequest(std::uint16_t ErrCode);
    void ReleaseTransferStream() noexcept;
    // A data buffer of at least size bytes: the one there, or a new one without zero fill.
    static char* data_buffer(std::unique_ptr<char[]>& buffer, std::size_t& capacity,
                             std::size_t size);
    // The text would go into a command line: refuses CR, LF and NUL with ReportError.
    bool check_command_text(std::string_view text);
    // The same for a whole command line, which also must not be longer than
    // max_command_line.
    bool check_command_line(std::string_view line);

    // ---- Control connection (control_connection.cpp) ----------------------------------
    void ControlDnsDone(std::uint16_t ErrCode);
    void ControlConnected(std::uint16_t ErrCode);
    void ControlDataAvailable(std::uint16_t ErrCode);
    void ControlClosed(std::uint16_t ErrCode);
    void DisplayReplyLine();
    // Feeds FReplyLine to FReplyLines; true when it is the last line of its reply.
    bool reply_line_ends_reply();
    // Handles one line split off the reader; false stops reading this notification.
    bool handle_control_line(std::uint16_t err_code);
    // Shows, and otherwise ignores, every reply line that has arrived before a command
    // goes out: no such line can answer it. False when a handler destroyed the client.
    bool drop_unsolicited_replies();
    // Follows a line that answers nothing: the rest of a line cut off, or a multi-line
    // reply it begins or ends.
    void note_dropped_line(std::string_view line);
    void fail_control(std::string reply_line);

    // ---- TLS (tls_session.cpp) ----------------------------------------------------------
    // After the greeting (or the handshake of implicit TLS): the next TLS step; false
    // when TLS is not asked for and the greeting ends the open as usual.
    bool continue_control_tls();
    void start_control_tls();
    void ControlTlsDone(std::uint16_t ErrCode, const std::string& why);
    void TlsAuthReply();
    void TlsPbszReply();
    void TlsProtReply();
    void send_tls_command(const std::string& cmd, continuation next);
    void fail_tls(const std::string& why, bool certificate);
    // Data connections: TLS starts once the 1xx reply and the connection are both in.
    bool data_tls_wanted() const noexcept;
    bool data_tls_waiting() const noexcept;
    void start_data_tls(bool for_send);
    void DataTlsDone(std::uint16_t ErrCode, const std::string& why);

    // ---- Commands (commands.cpp) ------------------------------------------------------
    void StartCommand(TFtpRequest Kind, const std::string& Cmd,
                      std::initializer_list<std::int32_t> AcceptCodes, continuation AfterReply);
    void HandleFinalReply();
    void ExtractReplyResults();
    void CloseControl();
    // CheckReady, then "FTP component not connected" when the control connection is down.
    bool check_ready_and_connected();
    bool code_accepted(std::int32_t code) const noexcept;

    // ---- Sequences (sequences.cpp) ----------------------------------------------------
    void StartSequence(TFtpRequest Kind, TFtpStepSet Steps);
    void RunNextStep();
    void run_step(TFtpStep step);
    void end_refused_step(const std::string& message);
    void abandon_sequence();

    // ---- Data side: data connection and transfers --------------------------------------
    // Starts the passive connect; false when it failed and the request has ended.
    bool ConnectPassive(bool receive);
    void DataReceiveConnected(std::uint16_t Error);
    void DataSendConnected(std::uint16_t Error);
    void DataReceiveAccept(std::uint16_t Error);
    void DataSendAccept(std::uint16_t Error);
    // Refuses with "FTP component not ready" while another command runs.
    void StartReceive(TFtpRequest Kind);
    // SendStor and SendAppe have checked readiness before they set the mode and kind.
    void StartSend();
    void ReceiveFirstReply();
    void ReceiveFinalReply();
    void SendFirstReply();
    void SendFinalReply();
    void CheckReceiveDone();
    void CheckSendDone();
    void DataReceiveAvailable(std::uint16_t Error);
    void DataDiscardAvailable(std::uint16_t Error);
    void SendNextBlock(std::uint16_t Error);
    void DataReceiveClosed(std::uint16_t Error);
    void DataSendClosed(std::uint16_t Error);
    void HandleStartSend();
    void fail_data_connection(std::uint16_t Error);
    // Sends RETR, LIST or NLST with HostFileName when it is not empty.
    void send_receive_command();
    // The next waiting data connection from the server; invalid when none (a failed
    // accept has then ended the request).
    platform::socket_handle accept_data_connection();
    // Gives a closed socket the client's SOCKS settings: a socket forgets its server,
    // port and level when it closes, so each connect is set up again.
    void apply_socks_settings(platform::TWSocket& socket);
    // Opens the local file of a receive that waits for the server's acceptance; false
    // when it cannot be opened (the transfer is then failing).
    bool open_receive_file();
    // Whether a reply read while a transfer's final reply is awaited answers something
    // else and is to be passed over.
    static bool answers_no_transfer(std::int32_t code) noexcept;
    // Remembers the first thing that went wrong in a transfer still under way.
    void note_transfer_failure(std::int32_t code, std::string text);
    // False when a handler destroyed the client.
    [[nodiscard]] bool flush_transfer_stream() noexcept;
    // Ends a transfer that failed at once: clears the offset, records and finishes.
    void end_transfer_failed(std::int32_t code);
    // Ends a transfer whose server reply refused it, with the reply's code.
    void end_refused_transfer(const char* notice);
    // Ends a transfer whose final reply and data close are both in.
    void finish_transfer();
    // Notes a failure when a binary download brought another count than was announced
    // or than SIZE named.
    void check_received_size();
    platform::file_share local_file_share() const noexcept;

    // ---- Fields -----------------------------------------------------------------------
    // What one thing of the client's work needs lives in one record, reset as a whole
    // when that thing starts again.

    // The control connection, from the lookup to the close; reset by OpenControl.
    struct connection_record {
        bool FControlUp = false;
        std::string FResolvedAddress;
        ftp_protocol::reply_reader FLineBuffer; // control data not yet split into lines
        // Places each line in its reply. Every line with a code and no hyphen ends one,
        // since each reply handler judges the final line it is given.
        ftp_protocol::reply_assembler FReplyLines{ftp_protocol::multiline_end::any_code};
        char type_in_force = 0; // the TYPE the server last accepted; 0 none yet
        // A reply nobody asked for that was cut off when a command went out: the rest of
        // its line, and the lines up to its final one, are not the command's answer.
        bool dropped_partial_line = false;
        // Places the lines of replies nobody asked for; in_reply() while one goes on.
        ftp_protocol::reply_assembler FDroppedLines{ftp_protocol::multiline_end::any_code};
    };

    // The command whose reply is awaited; set by StartCommand.
    struct command_record {
        continuation FNext = nullptr;                // handler of the final line of a reply
        continuation FAfterReply = nullptr;          // what a judged reply runs instead
        std::array<std::int32_t, 16> FAcceptCodes{}; // success codes, ended by a 0 entry
    };

    // The running sequence; reset by StartSequence and when the request ends.
    struct sequence_record {
        TFtpStepSet FPendingSteps;
        bool FInSequence = false;
        continuation FSequenceNext = nullptr;
        std::int32_t FSequenceResult = 0;
        std::string FSavedReplyLine;
        std::int32_t FSavedReplyCode = -1;
    };

    // One transfer, from its command to its end; reset when a receive or a send starts.
    struct transfer_record {
        std::string FDataCommand;
        bool FAppendMode = false;
        std::int64_t FBytesMoved = 0;
        std::uint64_t FTransferStartTick = 0;
        std::uint64_t FTransferStopTick = 0;
        std::uint16_t FDataCloseError = 0;
        bool FFinalReplyOk = false;
        bool FReceiveDataClosed = false;
        bool FSendDataClosed = false;
        bool FSendEof = false;
        bool FServerReady = false;
        bool FDataConnected = false;
        std::int32_t transfer_failure = 0; // 426 or 550 once the transfer went wrong
        std::string transfer_failure_text; // the reply-shaped text reported for it
        bool receive_file_pending = false; // the local file waits for the server's 150
        std::int64_t size_expected = -1;   // what SIZE named for this download, -1 unknown
        std::int64_t size_announced = -1;  // the count the 150 or 125 named, -1 none
        bool size_mismatch = false;        // the bytes differ from the expected count
        bool got_first_reply = false;      // a receive's 1xx is in
        bool data_tls_started = false;
        bool data_tls_ready = false;
        bool data_tls_for_send = false;
    };

    // TLS of the session; reset when the control connection opens.
    struct tls_record {
        std::unique_ptr<vt::tls::tls_context> context;
        bool control_up = false; // the control connection's handshake is done
        bool greeted = false;    // the 220 greeting is in
        std::string failure;
        bool certificate_failure = false;
    };

    // The reply: what the last reply line said and what the command made of it. It
    // outlives its command (it is the last response), so it is never reset as a whole.
    struct reply_record {
        std::string FReplyLine;
        std::int32_t FReplyCode = 0;
        std::int32_t FCommandResult = 0;
        std::string error_message; // ErrorMessage: the first error text of the request
        std::string FReplyPath;
        std::int64_t FRemoteSize = 0;
        std::string sized_name; // HostFileName of the SIZE FRemoteSize answered
    };

    // The SOCKS settings as the caller made them, applied to each socket before it
    // connects; the level and authentication follow ConnectionType.
    struct socks_record {
        std::string FSocksServer;
        std::string FSocksPort;
        std::string FSocksUserCode;
        std::string FSocksPassword;
        std::string FSocksLevel = "5";
        platform::TSocksAuthentication FSocksAuthentication =
            platform::TSocksAuthentication::socksNoAuthentication;
    };

    platform::window_handle FNotifyWindow{};
    std::unique_ptr<platform::TWSocket> FCommandSocket;  // control connection
    std::unique_ptr<platform::TWSocket> FTransferSocket; // data connection
    TFtpClientState FClientState = TFtpClientState::stIdle;
    TFtpRequest FRequestKind = TFtpRequest::rqNone;
    life_frame* FLifeFrames = nullptr; // the innermost open frame

    reply_record FReply;

    connection_record FConnection;
    command_record FCommand;
    // Whether the current command or request has ended (FinishRequest has run for it).
    bool FDoneSignalled = false;
    TFtpStep FCurrentStep = TFtpStep::stepNone;
    // The step of the command or open last started; a refused call puts it back into
    // FCurrentStep, so that the running command's reply is judged as its own.
    TFtpStep started_step = TFtpStep::stepNone;
    sequence_record FSequence;
    // Bookkeeping for refused steps inside a sequence, across sequences.
    std::uint32_t refusal_count = 0;       // ReportError calls so far
    std::string last_refusal;              // the text of the last one
    std::uint32_t sequence_generation = 0; // counts started sequences
    bool starting_sequence = false;        // inside the caller's call to StartSequence

    // Settings kept in the client's own form.
    char FTransferType = 'I';
    std::string local_file_name; // LocalFileName
    TFtpConnectionType FConnectVia = TFtpConnectionType::ftpDirect;
    std::uint16_t FShareFlags = 0x10;
    bool FUsePassive = false;
    socks_record FSocks;

    // Data side: the local stream, the data port and the transfer.
    platform::stream* FTransferStream = nullptr;    // what transfers read or write
    std::unique_ptr<platform::stream> owned_stream; // set when the client opened it
    bool FStreamIsCallers = false;
    std::string FPassiveReply;
    bool extended_data_port = false; // the data port step used EPSV or EPRT (IPv6)
    std::int64_t FResumeOffset = 0;  // set by the caller; cleared by every request's end
    transfer_record FTransfer;
    tls_record FTls;
    // The data side's blocks and their buffers, made without zero fill when a transfer
    // first needs them (or a larger one) and kept for the next.
    std::size_t receive_block = default_receive_block_size;
    std::size_t send_block = default_send_block_size;
    std::unique_ptr<char[]> receive_buffer;
    std::size_t receive_buffer_size = 0;
    // Blocks read for sending; a batch of them (send_batch_bytes) goes to the socket at
    // once.
    std::unique_ptr<char[]> FBlockBuffer;
    std::size_t block_buffer_size = 0;
};

} // namespace vt::ftp
