/*
 * Keeps three settings bytes in file-local variables that store_settings replaces together and the
 * getters read back; clear_settings stores zeros, and after that RequireSession throws.
 */
#include "session_settings.hpp"

#include "vt_ftplib/backend.hpp"

namespace vt::session {
namespace {

// One thread calls the library (the host's); nothing here is locked.
std::uint8_t session_mode_value = 0;
std::uint8_t proxy_mode_value = 0;
std::uint8_t passive_mode_value = 0;

} // namespace

std::uint8_t SessionMode() {
    return session_mode_value;
}
std::uint8_t ProxyMode() {
    return proxy_mode_value;
}
std::uint8_t PassiveMode() {
    return passive_mode_value;
}

void store_settings(std::uint8_t session_mode, std::uint8_t proxy_mode, std::uint8_t passive_mode) {
    session_mode_value = session_mode;
    proxy_mode_value = proxy_mode;
    passive_mode_value = passive_mode;
}

void clear_settings() {
    store_settings(0, 0, 0);
}

// Only zero counts as closed: a session byte of 7, which no backend serves, still passes.
void RequireSession() {
    if (session_mode_value == 0)
        throw library_error("FTP Session wasn't initialized!");
}

} // namespace vt::session
