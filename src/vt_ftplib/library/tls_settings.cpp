// Reading the FTPS settings of the exports' sessions.
#include "vt_ftplib/library/tls_settings.hpp"

#include "platform/registry.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace vt::session {

namespace {

// A variable that is set but empty still counts as found, so it hides a registry value of the same
// name; nullopt means neither place has one.
std::optional<std::string> setting(const std::optional<platform::registry_key>& key,
                                   const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    if (!key) {
        return std::nullopt;
    }
    const auto value = key->query(name);
    if (!value) {
        return std::nullopt;
    }
    if (value->type != platform::reg_type::sz && value->type != platform::reg_type::expand_sz) {
        throw library_error(std::string("The registry value \"") + name + "\" is not a text");
    }
    return value->text;
}

} // namespace

// The defaults go in first, so nothing from an earlier call survives. A throw can leave the fields
// half filled: with mode "explicit" and a bad verify value, tls already holds "explicit".
void read_tls_settings(session_settings& settings) {
    const auto key = platform::registry_key::open_internet_settings();
    settings.tls.clear();
    settings.tls_verify = true;
    settings.tls_ca_file.clear();
    if (const auto mode = setting(key, "VT_FTPLIB_TLS")) {
        // The match is exact and case-sensitive: "Explicit" throws, while "no" and an empty text
        // keep tls empty.
        if (*mode == "explicit" || *mode == "implicit") {
            settings.tls = *mode;
        } else if (!mode->empty() && *mode != "no") {
            throw library_error("VT_FTPLIB_TLS must be explicit, implicit or no, not \"" + *mode +
                                "\"");
        }
    }
    // Checked even when tls is empty, so a bad value also stops a plain FTP session.
    if (const auto verify = setting(key, "VT_FTPLIB_TLS_VERIFY")) {
        if (*verify == "no") {
            settings.tls_verify = false;
        } else if (*verify != "yes" && !verify->empty()) {
            throw library_error("VT_FTPLIB_TLS_VERIFY must be yes or no, not \"" + *verify + "\"");
        }
    }
    // An empty text equals no setting.
    if (const auto ca = setting(key, "VT_FTPLIB_TLS_CA_FILE")) {
        settings.tls_ca_file = *ca;
    }
}

} // namespace vt::session
