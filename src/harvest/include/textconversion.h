#pragma once

#include <string>
#include <string_view>

// The files' text and the rules' 16-bit text, for front ends that take texts from elsewhere
// (a command line's bytes) or show what the core wrote. Each call stands alone: a U+FEFF at the
// start is a character like any other, and every byte that is not part of a valid UTF-8
// sequence becomes one U+FFFD, as in the scans.
std::u16string decodeText(std::string_view bytes);
// Half a surrogate pair becomes U+FFFD.
std::string encodeText(std::u16string_view text);
