// Receiving: RETR, LIST and NLST into a local file, a caller's stream or OnDisplayFile.
// The request ends when both the final reply and the data connection's close are in,
// whichever comes last.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_client/data_handlers.hpp"
#include "ftp_client/data_replies.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/file_stream.hpp"

#include <algorithm>
#include <array>

namespace vt::ftp {

using platform::file_mode;
using platform::file_stream;

void TCustomFtpCli::SendRetr() {
    StartReceive(TFtpRequest::rqGet);
}
void TCustomFtpCli::SendList() {
    StartReceive(TFtpRequest::rqList);
}
void TCustomFtpCli::SendNlst() {
    StartReceive(TFtpRequest::rqNameList);
}

void TCustomFtpCli::StartReceive(TFtpRequest Kind) {
    const std::string command = Kind == TFtpRequest::rqGet    ? "RETR"
                                : Kind == TFtpRequest::rqList ? list_verb
                                                              : "NLST";
    // Refused while another command runs: starting would send a second command and
    // take over the running one's reply.
    if (!CheckReady())
        return;
    if (!FControlUp) {
        ReportError(command + ": not connected");
        return;
    }
    if (local_file_name.empty() && !DisplayFileFlag && !FStreamIsCallers) {
        ReportError("LocalFileName empty");
        return;
    }
    if (!check_command_text(HostFileName))
        return;
    if (!FInSequence)
        FRequestKind = Kind;
    FDataCommand = command;
    FFinalReplyOk = false;
    FReceiveDataClosed = false;
    FDoneSignalled = false;
    FBytesMoved = 0;
    FDataCloseError = 0;
    transfer_failure = 0;
    transfer_failure_text.clear();
    receive_file_pending = false;
    // The size a SIZE just before named for this file is what a download in TYPE I must
    // bring; one in TYPE A may change line ends on the way.
    size_expected = Kind == TFtpRequest::rqGet && type_in_force == 'I' && FRemoteSize > 0 &&
                            sized_name == HostFileName
                        ? FRemoteSize
                        : -1;
    size_announced = -1;
    sized_name.clear();
    FTransferSocket->OnSessionAvailable =
        detail::data_handler(this, &TCustomFtpCli::DataReceiveAccept);

    if (!DisplayFileFlag) {
        ReleaseTransferStream();
        if (FStreamIsCallers) {
            if (FResumeOffset > 0) {
                try {
                    FTransferStream->seek(FResumeOffset, platform::seek_origin::begin);
                } catch (const std::exception&) {
                    FReplyLine = "Unable to open local file " + local_file_name;
                    FReplyCode = 550;
                    NoteErrorMessage();
                    FTransferSocket->close();
                    end_transfer_failed(550);
                    return;
                }
            }
        } else {
            // The local file is created, or opened to resume, only once the server has
            // taken the command: a refused download must not destroy an existing file.
            receive_file_pending = true;
        }
    }
    if (FUsePassive) {
        // The command goes out once the connection is up (DataReceiveConnected): a
        // connection that fails then ends the request with nothing of it sent, so no
        // late reply of the server's can be taken for the next command's.
        if (!ConnectPassive(true))
            return;
        SetClientState(TFtpClientState::stAwaitingReply);
        FNext = &TCustomFtpCli::ReceiveFirstReply;
        return;
    }
    SetClientState(TFtpClientState::stAwaitingReply);
    FNext = &TCustomFtpCli::ReceiveFirstReply;
    send_receive_command();
    // Some servers connect as soon as PORT is answered (pyftpdlib does), before the
    // accept handler was there to hear of it: take a connection already waiting.
    if (FTransferSocket->State() == platform::TSocketState::wsListening)
        DataReceiveAccept(0);
}

void TCustomFtpCli::send_receive_command() {
    WriteCommandLine(HostFileName.empty() ? FDataCommand : FDataCommand + " " + HostFileName);
}

bool TCustomFtpCli::open_receive_file() {
    if (!receive_file_pending)
        return true;
    receive_file_pending = false;
    try {
        if (FResumeOffset > 0) {
            owned_stream = std::make_unique<file_stream>(local_file_name, file_mode::open_write,
                                                         local_file_share());
            owned_stream->seek(FResumeOffset, platform::seek_origin::begin);
        } else {
            owned_stream = std::make_unique<file_stream>(local_file_name, file_mode::create,
                                                         platform::file_share::none);
            if (FShareFlags != 0x00) {
                // Created without sharing, then opened again with the caller's.
                owned_stream.reset();
                owned_stream = std::make_unique<file_stream>(local_file_name, file_mode::open_write,
                                                             local_file_share());
            }
        }
        FTransferStream = owned_stream.get();
        return true;
    } catch (const std::exception&) {
        owned_stream.reset();
        FTransferStream = nullptr;
        // The server is already sending: close the data connection and end with the
        // failure once its final reply is in, so the control connection stays in step.
        FReplyLine = "Unable to open local file " + local_file_name;
        FReplyCode = 550;
        NoteErrorMessage();
        note_transfer_failure(550, FReplyLine);
        FTransferSocket->close();
        return false;
    }
}

void TCustomFtpCli::ReceiveFirstReply() {
    DisplayReplyLine();
    ParseNumber(FReplyLine, 0, FReplyCode);
    if ((FReplyCode >= 150 && FReplyCode <= 159) || FReplyCode == 125) {
        FNext = &TCustomFtpCli::ReceiveFinalReply;
        if (FDataCommand == "RETR" && type_in_force == 'I')
            size_announced = ftp_protocol::announced_size(FReplyLine).value_or(-1);
        if (!DisplayFileFlag)
            open_receive_file();
        return;
    }
    end_refused_transfer(nullptr);
}

void TCustomFtpCli::ReceiveFinalReply() {
    DisplayReplyLine();
    ParseNumber(FReplyLine, 0, FReplyCode);
    if (FReplyCode == 125 || FReplyCode == 226 || FReplyCode == 250) {
        FFinalReplyOk = true;
        CheckReceiveDone();
        return;
    }
    end_refused_transfer("! RETR/LIST/NLST Failed");
}

void TCustomFtpCli::DataReceiveClosed(std::uint16_t Error) {
    const std::shared_ptr<bool> guard = alive;
    flush_transfer_stream();
    if (!*guard)
        return;
    ReleaseTransferStream();
    FReceiveDataClosed = true;
    FDataCloseError = Error;
    CheckReceiveDone();
}

void TCustomFtpCli::DataReceiveAvailable(std::uint16_t) {
    if (!DoProgress())
        return;
    platform::TWSocket& data = *FTransferSocket;
    std::array<char, receive_block_size> block;
    const int n = data.receive(block.data(), block.size());
    if (n == 0)
        return;
    if (n < 0) {
        if (data.State() == platform::TSocketState::wsConnected && data.LastError() != 10035) {
            const std::uint16_t error = data.LastError();
            if (!display_survived("! Data: Receive error " + std::to_string(error)))
                return;
            note_transfer_failure(426,
                                  "426 Data connection receive error " + std::to_string(error));
            // The broken connection then closes with its error, which the request
            // reports.
            data.shutdown(2);
        }
        return;
    }
    FBytesMoved += n;
    // Data before the 150 reply also counts as the server's acceptance.
    if (!DisplayFileFlag && !open_receive_file())
        return;
    if (FTransferStream != nullptr) {
        try {
            FTransferStream->write(block.data(), static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            if (!display_survived("! Error writing local file"))
                return;
            note_transfer_failure(550, "550 Error writing local file " + local_file_name);
            data.close();
            return;
        }
    }
    if (DisplayFileFlag) {
        // Each block is cut by itself: a line split over two blocks comes as two texts.
        const std::shared_ptr<bool> guard = alive;
        const std::string_view bytes(block.data(), static_cast<std::size_t>(n));
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
            DoDisplayFile(std::string(bytes.substr(pos, end - pos)));
            if (!*guard)
                return;
            pos = bytes.find_first_not_of("\r\n", end);
            if (pos == std::string_view::npos)
                break;
        }
    }
}

} // namespace vt::ftp
