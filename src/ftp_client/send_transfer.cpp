// Uploading: STOR and APPE from a local file or a caller's stream. Sending starts once
// both the server's 150 or 125 and the data connection are there; each block goes out
// after the one before it has reached the kernel. The request ends when both the final
// reply and the data connection's close are in.
#include "ftp_client/custom_ftp_cli.hpp"
#include "ftp_client/data_handlers.hpp"
#include "ftp_protocol/reply_text.hpp"
#include "platform/file_stream.hpp"

#include <algorithm>
#include <array>

namespace vt::ftp {

using detail::data_handler;

// A call refused while another command runs leaves that command's kind and mode alone.
void TCustomFtpCli::SendStor() {
    if (!CheckReady())
        return;
    FTransfer.FAppendMode = false;
    FRequestKind = TFtpRequest::rqPut;
    StartSend();
}

void TCustomFtpCli::SendAppe() {
    if (!CheckReady())
        return;
    FTransfer.FAppendMode = true;
    FRequestKind = TFtpRequest::rqAppend;
    StartSend();
}

void TCustomFtpCli::StartSend() {
    if (!FConnection.FControlUp) {
        ReportError("STOR/APPE: not connected");
        return;
    }
    if (!FStreamIsCallers && local_file_name.empty()) {
        ReportError("LocalFileName empty");
        return;
    }
    if (!check_command_line("APPE " + HostFileName))
        return;
    const bool append = FTransfer.FAppendMode; // set by SendStor or SendAppe
    FTransfer = transfer_record{};
    FTransfer.FAppendMode = append;
    FDoneSignalled = false;
    FReply.sized_name.clear();

    bool bCancel = false;
    if (!survives([&] { DoReadyToTransmit(bCancel); }))
        return;
    if (bCancel) {
        FReply.error_message = "426 Transmit cancelled by application";
        FReply.FReplyCode = 426;
        if (!display("! " + FReply.error_message))
            return;
        end_transfer_failed(426);
        return;
    }
    FTransferSocket->OnSessionAvailable = data_handler(this, &TCustomFtpCli::DataSendAccept);
    try {
        ReleaseTransferStream();
        if (!FStreamIsCallers) {
            owned_stream = std::make_unique<platform::file_stream>(
                local_file_name, platform::file_mode::open_read, local_file_share());
            FTransferStream = owned_stream.get();
        }
        if (FResumeOffset > 0)
            FTransferStream->seek(FResumeOffset, platform::seek_origin::begin);
    } catch (const std::exception&) {
        FReply.error_message = "426 Unable to open local file " + local_file_name;
        FReply.FReplyCode = 426;
        if (!display("! " + FReply.error_message))
            return;
        FTransferSocket->close();
        ReleaseTransferStream();
        end_transfer_failed(426);
        return;
    }
    if (FUsePassive) {
        // STOR or APPE goes out once the connection is up (DataSendConnected).
        ConnectPassive(false);
        return;
    }
    SetClientState(TFtpClientState::stAwaitingReply);
    FCommand.FNext = &TCustomFtpCli::SendFirstReply;
    WriteCommandLine((FTransfer.FAppendMode ? "APPE " : "STOR ") + HostFileName);
    // A server that connected as soon as PORT was answered is already waiting.
    if (FTransferSocket->State() == platform::TSocketState::wsListening)
        DataSendAccept(0);
}

void TCustomFtpCli::SendFirstReply() {
    DisplayReplyLine();
    ParseNumber(FReply.FReplyLine, 0, FReply.FReplyCode);
    if (FReply.FReplyCode == 150 || FReply.FReplyCode == 125) {
        FTransfer.FServerReady = true;
        FCommand.FNext = &TCustomFtpCli::SendFinalReply;
        start_data_tls(true);
        if (FUsePassive) {
            FTransferSocket->OnDataSent = data_handler(this, &TCustomFtpCli::SendNextBlock);
            SendNextBlock(0);
        } else if (FTransfer.FDataConnected && FTransfer.FTransferStartTick == 0) {
            platform::PostMessage(FNotifyWindow, MSG_START_SEND, 0, 0);
        }
        return;
    }
    end_refused_transfer(nullptr);
}

void TCustomFtpCli::HandleStartSend() {
    // A start that arrives after its transfer ended has nothing to send.
    if (FDoneSignalled || !FTransfer.FServerReady || !FTransfer.FDataConnected ||
        FTransfer.FTransferStartTick != 0)
        return;
    FTransfer.FTransferStartTick = platform::GetTickCount64();
    SendNextBlock(0);
}

void TCustomFtpCli::SendNextBlock(std::uint16_t Error) {
    if (FTransferStream == nullptr)
        return;
    if (!DoProgress() || FTransferStream == nullptr)
        return;
    platform::TWSocket& data = *FTransferSocket;
    if (Error != 0) {
        if (!display("! Error #" + std::to_string(Error) + " sending data"))
            return;
        note_transfer_failure(426, "426 Error #" + std::to_string(Error) + " sending data");
        data.close();
        return;
    }
    if (FTransfer.FSendEof || !FTransfer.FServerReady || !FTransfer.FDataConnected ||
        data_tls_waiting())
        return;
    // Block by block, each after its progress report, until the batch is full or the
    // stream ends; then the batch goes out, and the next OnDataSent asks for more. The
    // size is taken once: a progress handler that changes it changes the next batch.
    const std::size_t block = send_block;
    const std::size_t batch = std::max<std::size_t>(1, send_batch_bytes / block) * block;
    char* const buffer = data_buffer(FBlockBuffer, block_buffer_size, batch);
    // A local file the client opened is read a batch at a time, in place where its
    // buffer holds the batch: it returns less than asked only at its end, so the blocks
    // cut from the batch are the ones reading block by block would give. A caller's
    // stream is read block by block.
    const bool whole_batch = !FStreamIsCallers;
    const char* bytes = buffer;
    std::size_t got = 0;
    std::size_t staged = 0;
    for (;;) {
        std::size_t n = 0;
        try {
            if (!whole_batch) {
                n = FTransferStream->read(buffer + staged, block);
            } else {
                if (staged == 0)
                    bytes = FTransferStream->read_in_place(buffer, batch, got);
                n = std::min(block, got - staged);
            }
        } catch (const std::exception&) {
            if (!display("! Error reading file"))
                return;
            note_transfer_failure(550, "550 Error reading local file " + local_file_name);
            data.close();
            return;
        }
        if (n == 0) {
            FTransfer.FSendEof = true;
            break;
        }
        FTransfer.FBytesMoved += static_cast<std::int64_t>(n);
        staged += n;
        if (staged + block > batch)
            break;
        if (!DoProgress() || FTransferStream == nullptr)
            return;
    }
    if (staged > 0)
        data.send(bytes, staged);
    // At the end of the stream the connection closes once what was handed over is out.
    if (FTransfer.FSendEof)
        data.close_delayed();
}

void TCustomFtpCli::DataDiscardAvailable(std::uint16_t) {
    // Whatever a server sends on an upload connection is thrown away.
    std::array<char, 2048> scratch;
    FTransferSocket->receive(scratch.data(), scratch.size());
}

void TCustomFtpCli::SendFinalReply() {
    DisplayReplyLine();
    ParseNumber(FReply.FReplyLine, 0, FReply.FReplyCode);
    if (FReply.FReplyCode == 226 || FReply.FReplyCode == 250) {
        FTransfer.FFinalReplyOk = true;
        CheckSendDone();
        return;
    }
    if (answers_no_transfer(FReply.FReplyCode))
        return;                            // shown; the final reply is still to come
    end_refused_transfer("! STOR Failed"); // also for APPE
}

void TCustomFtpCli::DataSendClosed(std::uint16_t Error) {
    // A connection that closes before the end of the stream was sent lost data, even if
    // the server then reports success for what it got.
    if (!FTransfer.FSendEof)
        note_transfer_failure(426, "426 Data connection closed before the upload finished");
    ReleaseTransferStream();
    FTransfer.FSendDataClosed = true;
    FTransfer.FDataCloseError = Error;
    CheckSendDone();
}

} // namespace vt::ftp
