// Drives a TCustomFtpCli in a test: records every event it fires, in order, as one text
// each, and runs the thread's loop until a condition holds or a deadline passes. The
// client starts no thread; everything here runs on the test's thread.
#pragma once

#include "ftp_client/custom_ftp_cli.hpp"
#include "platform/message_queue.hpp"
#include "support/run_until.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::test {

using namespace std::chrono_literals;

// The entry OnRequestDone leaves in the log.
inline std::string done_entry(ftp::TFtpRequest kind, std::uint16_t err_code) {
    return "done " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(err_code);
}

class event_log {
public:
    // Binds every event of client. With OnError bound, misuse goes to the log instead of
    // raising; tests of the raising path clear client.OnError.
    explicit event_log(ftp::TCustomFtpCli& client) {
        client.OnStateChange = [this](ftp::TCustomFtpCli& c) {
            add(std::string("state ") + ftp::state_name(c.client_state()));
        };
        client.OnResponse = [this](ftp::TCustomFtpCli& c) { add("response " + c.reply_line()); };
        client.OnDisplay = [this](ftp::TCustomFtpCli&, std::string& msg) { add("display " + msg); };
        client.OnSessionConnected = [this](ftp::TCustomFtpCli&, std::uint16_t e) {
            add("connected " + std::to_string(e));
        };
        client.OnSessionClosed = [this](ftp::TCustomFtpCli&, std::uint16_t e) {
            add("closed " + std::to_string(e));
        };
        client.OnError = [this](ftp::TCustomFtpCli&, std::string& msg) { add("error " + msg); };
        client.OnRequestDone = [this](ftp::TCustomFtpCli&, ftp::TFtpRequest kind, std::uint16_t e) {
            if (FInCall) {
                ++done_inside_call;
            }
            ++done_count;
            last_kind = kind;
            last_error = e;
            add(done_entry(kind, e));
        };
    }

    // Runs an operation of the client, noting any OnRequestDone that fires inside it.
    template <class Operation> void call(Operation&& operation) {
        FInCall = true;
        try {
            operation();
        } catch (...) {
            FInCall = false;
            throw;
        }
        FInCall = false;
    }

    // Runs the loop until condition() holds; false when the deadline passed first.
    bool run_until(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = 10s) {
        return vt::test::run_until(condition, timeout);
    }

    // Runs the loop until one more OnRequestDone than before this call has fired.
    bool wait_done(std::chrono::milliseconds timeout = 10s) {
        const int target = done_count + 1;
        return run_until([&] { return done_count >= target; }, timeout);
    }

    // Handles what is waiting now without waiting for more.
    void drain() { platform::message_loop::current().process_messages(); }

    // The entries that begin with prefix, in order.
    std::vector<std::string> only(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : entries) {
            if (e.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    // The entries that begin with any of the prefixes, in order.
    std::vector<std::string> only(std::initializer_list<std::string_view> prefixes) const {
        std::vector<std::string> out;
        for (const std::string& e : entries) {
            for (std::string_view p : prefixes) {
                if (e.compare(0, p.size(), p) == 0) {
                    out.push_back(e);
                    break;
                }
            }
        }
        return out;
    }

    void clear() { entries.clear(); }

    std::vector<std::string> entries;
    int done_count = 0;
    int done_inside_call = 0;
    ftp::TFtpRequest last_kind = ftp::TFtpRequest::rqNone;
    std::uint16_t last_error = 0;

private:
    void add(std::string entry) { entries.push_back(std::move(entry)); }

    bool FInCall = false;
};

} // namespace vt::test
