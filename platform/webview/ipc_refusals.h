// The texts a call is refused with before it reaches a command; the headless driver answers
// with the same texts, so they need nothing of GTK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::webview {

// Largest call message read; a longer one is refused as not a valid call.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

inline std::string invalid_message_text() { return "IPC message refused: it is not a valid call"; }
inline std::string invalid_key_text() { return "IPC message refused: invalid invoke key"; }
inline std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace qv::webview
