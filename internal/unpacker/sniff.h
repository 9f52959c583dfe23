#pragma once

#include <cstdint>
#include <span>
#include <string>

// Content sniffing of an input by the WHATWG MIME Sniffing rules, for the
// types the import tells apart: zip and gzip archives, PNG images and text
// (a JSON stack is text). Only the first 512 bytes are looked at.
namespace bd::unpacker {

inline constexpr const char* kMimeZip = "application/zip";
inline constexpr const char* kMimeGzip = "application/x-gzip";
inline constexpr const char* kMimePng = "image/png";
inline constexpr const char* kMimeText = "text/plain; charset=utf-8";
inline constexpr const char* kMimeBinary = "application/octet-stream";

// One of the types above, or a text type named by a UTF-16 byte order mark.
// Beside the WHATWG zip signature (a local file header), an archive that
// starts with its end record, an archive without members, is zip as well:
// it is one, and reading it as one gives "no coins" rather than "unknown
// data".
std::string DetectContentType(std::span<const uint8_t> data);

}  // namespace bd::unpacker
