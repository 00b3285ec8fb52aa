// The system engine's handle table: owns every root, connection, file and find object
// and hands out 32-bit numbers for them. Numbers are not reused (until 2^32 handles
// later), so a stale number finds nothing instead of someone else's object.
#pragma once

#include "platform/kernel32.hpp"
#include "system_engine/control_channel.hpp"
#include "system_engine/error_codes.hpp"
#include "system_engine/file_transfer.hpp"
#include "system_engine/find.hpp"
#include "system_engine/ftp_session.hpp"
#include "system_engine/proxy_settings.hpp"
#include "vt_ftplib.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vt::platform::wininet::detail {

using handle_number = std::uint32_t;

struct root_object {
    std::optional<proxy_endpoint> proxy;
    engine_timeouts timeouts{};
    std::uint32_t family = 0; // VT_INTERNET_OPTION_ADDRESS_FAMILY for its later connections
    tls_request tls{};
};

struct connection_object {
    std::unique_ptr<ftp_session> session;
    handle_number open_child = 0; // the file or find handle in progress, 0 when none
};

struct file_object {
    std::unique_ptr<file_transfer> transfer;
};

struct find_object {
    found_entries entries;
    std::size_t next = 0; // the entry the next InternetFindNextFileA hands out
};

using handle_object = std::variant<root_object, connection_object, file_object, find_object>;

struct handle_entry {
    handle_number parent = 0;
    handle_object object;
};

class handle_table {
public:
    // Takes the object and returns its new number (never 0).
    handle_number add(handle_number parent, handle_object object);

    // The entry for h, or null when h is 0, stale or never given out.
    handle_entry* find(handle_number h);

    // The object of type T behind h. Null with error ERROR_INVALID_HANDLE when h names
    // nothing, ERROR_INTERNET_INCORRECT_HANDLE_TYPE when it names another kind.
    template <class T> T* get(handle_number h, std::uint32_t& error) {
        handle_entry* entry = find(h);
        if (entry == nullptr) {
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        T* object = std::get_if<T>(&entry->object);
        if (object == nullptr) {
            error = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        }
        return object;
    }

    // Takes h and everything opened from it out of the table, children before their
    // parents, so that destroying the result in order never leaves an object without
    // what it hangs on. Empty when h names nothing.
    std::vector<std::unique_ptr<handle_entry>> remove_tree(handle_number h);

    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<handle_number, std::unique_ptr<handle_entry>> entries_;
    handle_number next_ = 1;
    // The entry found last (entries do not move: they are held by pointer); forgotten
    // when it is removed.
    handle_number recent_number_ = 0;
    handle_entry* recent_entry_ = nullptr;
};

} // namespace vt::platform::wininet::detail
