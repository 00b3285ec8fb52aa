// TFtpClient: the FTP client with blocking calls. Each call starts one request of
// TCustomFtpCli and then runs the thread's message loop until the client is idle again
// or Timeout seconds pass without progress; it returns whether the request succeeded.
// While a call waits, every message of the thread is dispatched (the caller's own too);
// the thread sleeps in the loop's demultiplexer between events and uses no processor
// time while nothing happens.
#pragma once

#include "ftp_client/custom_ftp_cli.hpp"

#include <cstdint>

namespace vt::ftp {

class TFtpClient : public TCustomFtpCli {
public:
    // A client with Timeout 15, on the calling thread's loop.
    TFtpClient();

    // Seconds a wait may go on without progress; 0 or less waits without limit. Every
    // progress report of a transfer starts the period again, so a transfer may run as
    // long as data keeps moving.
    std::int32_t Timeout = 15;
    // Stored only; the wait is the same either way.
    bool MultiThreaded = false;

    // Fires OnProgress (TCustomFtpCli) and counts as progress for the wait's deadline,
    // also when the handler asked to abort.
    bool DoProgress() override;

    // Runs Start, then WaitForRequest. Any error raised meanwhile (misuse reported as
    // FtpException, a socket component's error, any other) gives false and goes no
    // further; the client's fields stay as the error left them.
    virtual bool CallAndWait(continuation Start);
    // Waits until the client is in stIdle or stBetweenSteps and returns whether the
    // request's result is 0. After Timeout seconds without progress it aborts the
    // request (both connections close), sets ErrorMessage "426 Timeout" and FReplyCode
    // 426, and returns false. A handler that destroys the client during the wait (in
    // OnSessionClosed, say, or on the change to stIdle that ends the abort) makes it
    // return false at once, touching nothing of the client.
    virtual bool WaitForRequest();

    // The blocking calls. Each takes the names it sends from the settings at the moment
    // it is made and returns true when the request succeeded.
    bool LoginSync();      // connect (to the proxy when one is set), USER, PASS
    bool ChangeDirSync();  // CWD HostDirName
    bool TypeBinarySync(); // Binary := true; TYPE I
    bool TypeAsciiSync();  // Binary := false; TYPE A
    bool GetSync();        // PASV or PORT, RETR HostFileName into the local file or stream
    bool PutSync();        // PASV or PORT, STOR HostFileName from the local file or stream
    bool ListSync();       // PASV or PORT, LIST [HostFileName] into the local file or stream
    bool MakeDirSync();    // MKD HostFileName
    bool RenameSync();     // RNFR HostFileName, RNTO LocalFileName
    bool DeleteSync();     // DELE HostFileName
    bool RemoveDirSync();  // RMD HostFileName
    bool SizeSync();       // SIZE HostFileName; the answer lands in remote_size()

private:
    // Lets the thread's waiting messages through, the control socket's pump hook first.
    void ServiceMessages();

    std::uint64_t FDeadline = 0;      // tick count after which the running wait gives up
    std::uint64_t FProgressCount = 0; // progress reports so far
};

} // namespace vt::ftp
