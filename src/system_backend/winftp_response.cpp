// The last-response text of the system backend: one 260-byte buffer of the backend,
// rewritten by each call that has a text for LastErrorCode.
#include "system_backend/winftp.hpp"

#include "platform/kernel32.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vt::system_backend {

namespace wi = vt::platform::wininet;
namespace k32 = vt::platform;

// Puts text into the buffer, cut to 259 characters and a NUL.
void winftp_backend::keep_text(std::string_view text) {
    const std::size_t kept = std::min(text.size(), response_buffer.size() - 1);
    text.copy(response_buffer.data(), kept);
    response_buffer[kept] = '\0';
}

const char* winftp_backend::last_response() {
    response_buffer_length = response_buffer.size();
    const DWORD code = LastErrorCode();
    if (code == wi::ERROR_INTERNET_EXTENDED_ERROR) {
        // The server's own reply lines; the engine stores the reply's code in place of
        // 12003, so the next call answers for that code.
        DWORD stored = code;
        if (!wi::InternetGetLastResponseInfoA(&stored, response_buffer.data(),
                                              &response_buffer_length) &&
            k32::GetLastError() == wi::ERROR_INSUFFICIENT_BUFFER) {
            // A reply longer than the buffer: its beginning, rather than an older text
            // that may well say the operation succeeded.
            std::string whole(response_buffer_length, '\0');
            DWORD length = response_buffer_length;
            if (wi::InternetGetLastResponseInfoA(&stored, whole.data(), &length))
                keep_text(std::string_view(whole.data(), length));
        }
        set_last_error_code(stored);
    } else if (code == 0) {
        std::array<char, 256> scratch{};
        k32::FormatMessageA(k32::FORMAT_MESSAGE_FROM_SYSTEM | k32::FORMAT_MESSAGE_ARGUMENT_ARRAY, 0,
                            0, 0, scratch.data(), scratch.size(), nullptr);
        std::string text(scratch.data());
        while (!text.empty() &&
               (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
            text.pop_back();
        text += " (Code 0)";
        keep_text(text);
    } else {
        // A code without a text in the message table leaves the previous text.
        k32::FormatMessageA(k32::FORMAT_MESSAGE_FROM_HMODULE, MessageModule(), code, 0,
                            response_buffer.data(), response_buffer.size(), nullptr);
    }
    return response_buffer.data();
}

} // namespace vt::system_backend
