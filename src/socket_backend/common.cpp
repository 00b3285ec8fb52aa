// Reads the FTP proxy from the Internet settings key, opened for reading only.
#include "socket_backend/common.hpp"

#include "platform/registry.hpp"
#include "vt_ftplib/backend.hpp"

#include <string_view>

namespace vt::socket_backend {

void ReadSystemProxy(std::string& Host, std::string& Port) {
    using platform::reg_type;
    Host.clear();
    Port.clear();
    const auto key = platform::registry_key::open_internet_settings();
    if (!key)
        return;

    const auto enable = key->query("ProxyEnable");
    if (!enable)
        return;
    if (enable->type != reg_type::dword)
        throw session::library_error("The registry value \"ProxyEnable\" is not a 32-bit number");
    if (enable->dword == 0)
        return;

    const auto server = key->query("ProxyServer");
    if (!server)
        return;
    if (server->type != reg_type::sz && server->type != reg_type::expand_sz)
        throw session::library_error("The registry value \"ProxyServer\" is not a text");

    std::string_view text = server->text;
    // The letter case of "ftp=" is as the settings dialog writes it.
    if (const auto ftp = text.find("ftp="); ftp != std::string_view::npos)
        text.remove_prefix(ftp + 4);
    else if (text.find('=') != std::string_view::npos)
        return; // proxies for other protocols only: never send FTP through one of them
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        Host.assign(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    Port.assign(text.substr(0, text.find(';')));
}

} // namespace vt::socket_backend
