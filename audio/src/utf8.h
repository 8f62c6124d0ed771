// UTF-8 helpers shared by the command reader, the input reader, file-name
// checks and the backends' text handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::audio {

// Decodes the sequence starting at s[i] into cp and returns its length in
// bytes, or 0 when it is not well-formed UTF-8 (truncated, overlong, a
// surrogate or beyond U+10FFFF).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) noexcept;

// Whether all of bytes is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Unicode white space (the White_Space property).
bool is_unicode_space(std::uint32_t cp) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace corvane::audio
