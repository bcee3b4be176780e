// WinZip AES encryption of ZIP members (AE-2): keys from the password by
// PBKDF2-HMAC-SHA1 (1,000 rounds) over a random salt, AES in counter mode
// with a little-endian counter from 1, and HMAC-SHA1 over the encrypted
// bytes, of which the first 10 bytes follow the data. Over libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace zipformat {

inline constexpr std::size_t kAesVerifierSize = 2;
inline constexpr std::size_t kAesAuthCodeSize = 10;

// 8, 12 or 16 salt bytes for strength 1, 2 or 3; 0 for any other strength.
std::size_t AesSaltSize(int strength);

class AesCipher {
public:
    AesCipher();
    ~AesCipher();
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    // Derives the keys; the verifier is the two bytes a reader compares
    // before it decrypts. False when the strength is unknown or libcrypto fails.
    bool Init(const std::string& password, const unsigned char* salt, int strength,
              std::array<unsigned char, kAesVerifierSize>* verifier);
    bool Encrypt(unsigned char* data, std::size_t size);
    bool Decrypt(unsigned char* data, std::size_t size);
    // The first bytes of the HMAC over everything encrypted or decrypted so far.
    bool AuthCode(std::array<unsigned char, kAesAuthCodeSize>* code);

private:
    bool Crypt(unsigned char* data, std::size_t size);

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zipformat
