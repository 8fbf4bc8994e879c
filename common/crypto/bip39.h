#pragma once
// The BIP-0039 English word list and the 24-word phrase of a 32-byte secret
// (256 bits plus the first byte of its SHA-256 as checksum, 11 bits a word).
#include <array>
#include <string_view>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto::bip39 {

constexpr std::size_t word_count = 2048;
constexpr std::size_t phrase_words = 24;
constexpr std::size_t max_phrase_bytes = 4096;

extern const std::array<std::string_view, word_count> english;

// Index of a list word (exact, lower case), or -1. Scans the whole list
// with constant-time compares: the word may be part of a secret.
int word_index(std::string_view word) noexcept;

// The 24 lower-case words joined by single spaces.
CryptoResult<SecretString> encode_phrase(ByteView secret32);
// Splits at runs of ASCII white space, folds A-Z to lower case (nothing
// else), needs exactly 24 list words and a matching checksum. Text over
// 4096 bytes fails. Every failure is invalid_encoding.
CryptoResult<SecretBytes> decode_phrase(std::string_view text);

}  // namespace korvane::crypto::bip39
