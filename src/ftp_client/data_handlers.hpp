// Binding the client's data-socket handlers to the socket's events. Only for the files
// of this folder.
#pragma once

#include "platform/wsocket.hpp"

#include <cstdint>

namespace vt::ftp::detail {

// An event handler that calls handler on client with the event's error code.
template <class Client>
platform::TWSocket::TNotifyErrorEvent data_handler(Client* client,
                                                   void (Client::*handler)(std::uint16_t)) {
    return
        [client, handler](platform::TWSocket&, std::uint16_t error) { (client->*handler)(error); };
}

} // namespace vt::ftp::detail
