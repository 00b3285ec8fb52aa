// Receiving: RETR, LIST and NLST into a local file, a caller's stream or OnDisplayFile.
// The request ends when both the final reply and the data connection's close are in,
// whichever comes last.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_client/data_handlers.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/file_stream.hpp"

#include <algorithm>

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
    if (!FConnection.FControlUp) {
        ReportError(command + ": not connected");
        return;
    }
    if (local_file_name.empty() && !DisplayFileFlag && !FStreamIsCallers) {
        ReportError("LocalFileName empty");
        return;
    }
    if (!check_command_line(std::string(command) + " " + HostFileName))
        return;
    if (!FSequence.FInSequence)
        FRequestKind = Kind;
    FTransfer = transfer_record{};
    FTransfer.FDataCommand = command;
    FDoneSignalled = false;
    // The size a SIZE just before named for this file is what a download in TYPE I must
    // bring; one in TYPE A may change line ends on the way.
    if (Kind == TFtpRequest::rqGet && FConnection.type_in_force == 'I' && FReply.FRemoteSize > 0 &&
        FReply.sized_name == HostFileName)
        FTransfer.size_expected = FReply.FRemoteSize;
    FReply.sized_name.clear();
    FTransferSocket->OnSessionAvailable =
        detail::data_handler(this, &TCustomFtpCli::DataReceiveAccept);

    if (!DisplayFileFlag) {
        ReleaseTransferStream();
        if (FStreamIsCallers) {
            if (FResumeOffset > 0) {
                try {
                    FTransferStream->seek(FResumeOffset, platform::seek_origin::begin);
                } catch (const std::exception&) {
                    FReply.FReplyLine = "Unable to open local file " + local_file_name;
                    FReply.FReplyCode = 550;
                    NoteErrorMessage();
                    FTransferSocket->close();
                    end_transfer_failed(550);
                    return;
                }
            }
        } else {
            // The local file is created, or opened to resume, only once the server has
            // taken the command: a refused download must not destroy an existing file.
            FTransfer.receive_file_pending = true;
        }
    }
    if (FUsePassive) {
        // The command goes out once the connection is up (DataReceiveConnected): a
        // connection that fails then ends the request with nothing of it sent, so no
        // late reply of the server's can be taken for the next command's.
        if (!ConnectPassive(true))
            return;
        SetClientState(TFtpClientState::stAwaitingReply);
        FCommand.FNext = &TCustomFtpCli::ReceiveFirstReply;
        return;
    }
    SetClientState(TFtpClientState::stAwaitingReply);
    FCommand.FNext = &TCustomFtpCli::ReceiveFirstReply;
    send_receive_command();
    // Some servers connect as soon as PORT is answered (pyftpdlib does), before the
    // accept handler was there to hear of it: take a connection already waiting.
    if (FTransferSocket->State() == platform::TSocketState::wsListening)
        DataReceiveAccept(0);
}

void TCustomFtpCli::send_receive_command() {
    WriteCommandLine(HostFileName.empty() ? FTransfer.FDataCommand
                                          : FTransfer.FDataCommand + " " + HostFileName);
}

bool TCustomFtpCli::open_receive_file() {
    if (!FTransfer.receive_file_pending)
        return true;
    FTransfer.receive_file_pending = false;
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
        FReply.FReplyLine = "Unable to open local file " + local_file_name;
        FReply.FReplyCode = 550;
        NoteErrorMessage();
        note_transfer_failure(550, FReply.FReplyLine);
        FTransferSocket->close();
        return false;
    }
}

void TCustomFtpCli::ReceiveFirstReply() {
    DisplayReplyLine();
    ParseNumber(FReply.FReplyLine, 0, FReply.FReplyCode);
    if ((FReply.FReplyCode >= 150 && FReply.FReplyCode <= 159) || FReply.FReplyCode == 125) {
        FCommand.FNext = &TCustomFtpCli::ReceiveFinalReply;
        FTransfer.got_first_reply = true;
        start_data_tls(false);
        if (FTransfer.FDataCommand == "RETR" && FConnection.type_in_force == 'I')
            FTransfer.size_announced = ftp_protocol::announced_size(FReply.FReplyLine).value_or(-1);
        if (!DisplayFileFlag)
            open_receive_file();
        return;
    }
    end_refused_transfer(nullptr);
}

void TCustomFtpCli::ReceiveFinalReply() {
    DisplayReplyLine();
    ParseNumber(FReply.FReplyLine, 0, FReply.FReplyCode);
    if (FReply.FReplyCode == 125 || FReply.FReplyCode == 226 || FReply.FReplyCode == 250) {
        FTransfer.FFinalReplyOk = true;
        CheckReceiveDone();
        return;
    }
    if (answers_no_transfer(FReply.FReplyCode))
        return; // shown; the final reply is still to come
    end_refused_transfer("! RETR/LIST/NLST Failed");
}

void TCustomFtpCli::DataReceiveClosed(std::uint16_t Error) {
    if (!flush_transfer_stream())
        return;
    ReleaseTransferStream();
    FTransfer.FReceiveDataClosed = true;
    FTransfer.FDataCloseError = Error;
    CheckReceiveDone();
}

void TCustomFtpCli::DataReceiveAvailable(std::uint16_t) {
    if (!DoProgress())
        return;
    platform::TWSocket& data = *FTransferSocket;
    char* const block = data_buffer(receive_buffer, receive_buffer_size, receive_block);
    const int n = data.receive(block, receive_block);
    if (n == 0)
        return;
    if (n < 0) {
        if (data.State() == platform::TSocketState::wsConnected && data.LastError() != 10035) {
            const std::uint16_t error = data.LastError();
            if (!display("! Data: Receive error " + std::to_string(error)))
                return;
            note_transfer_failure(426,
                                  "426 Data connection receive error " + std::to_string(error));
            // The broken connection then closes with its error, which the request
            // reports.
            data.shutdown(2);
        }
        return;
    }
    FTransfer.FBytesMoved += n;
    // Data before the 150 reply also counts as the server's acceptance.
    if (!DisplayFileFlag && !open_receive_file())
        return;
    if (FTransferStream != nullptr) {
        try {
            FTransferStream->write(block, static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            if (!display("! Error writing local file"))
                return;
            note_transfer_failure(550, "550 Error writing local file " + local_file_name);
            data.close();
            return;
        }
    }
    if (DisplayFileFlag) {
        // Each block is cut by itself: a line split over two blocks comes as two texts.
        const std::string_view bytes(block, static_cast<std::size_t>(n));
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
            if (!display_file(std::string(bytes.substr(pos, end - pos))))
                return;
            pos = bytes.find_first_not_of("\r\n", end);
            if (pos == std::string_view::npos)
                break;
        }
    }
}

} // namespace vt::ftp
