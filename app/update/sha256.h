// SHA-256 digests (OpenSSL EVP) as lower-case hexadecimal, of bytes in memory or of a file.
// Example: sha256Hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorim {

std::string sha256Hex(std::string_view data);
// None when the file cannot be read to its end.
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file);

}  // namespace sorim
