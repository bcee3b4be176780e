// WinZip AES over libcrypto's EVP interfaces: AES-ECB makes the counter
// mode's key stream (the counter is little-endian, unlike standard CTR).
#include "archives/zipaes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <vector>

namespace zipformat {
namespace {

// Encrypts or decrypts a ZIP member's bytes in place and authenticates them. Init must succeed
// first: it stretches the password and salt into one buffer, which is split into the AES key, the
// HMAC key and two check bytes. Encrypt or Decrypt then takes the data in order, in pieces of any
// size, since the counter, the key stream and the running HMAC carry over in State between calls.
// AuthCode comes last, because it finishes the HMAC.
constexpr int kRounds = 1000;
constexpr std::size_t kBlock = 16;

}  // namespace

struct AesCipher::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* macContext = nullptr;
    unsigned char counter[kBlock] = {};
    unsigned char stream[kBlock] = {};
    // Starting at a full block makes the first data byte trigger a new key stream block.
    std::size_t used = kBlock;  // stream bytes already spent

    ~State() {
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(cipher);
    }
};

std::size_t AesSaltSize(int strength) {
    switch (strength) {
    case 1: return 8;
    case 2: return 12;
    case 3: return 16;
    default: return 0;
    }
}

AesCipher::AesCipher() : m_state(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
AesCipher::~AesCipher() = default;

bool AesCipher::Init(const std::string& password, const unsigned char* salt, int strength,
                     std::array<unsigned char, kAesVerifierSize>* verifier) {
    const std::size_t saltSize = AesSaltSize(strength);
    if (saltSize == 0)
        return false;
    const std::size_t keySize = saltSize * 2;
    // Strength 3 has a 16-byte salt and two 32-byte keys, so 66 bytes: 0 to 31 for AES, 32 to 63
    // for the HMAC, 64 and 65 for the verifier.
    std::vector<unsigned char> keys(keySize * 2 + kAesVerifierSize);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltSize),
                               kRounds, static_cast<int>(keys.size()), keys.data()) != 1)
        return false;
    const EVP_CIPHER* type = strength == 1 ? EVP_aes_128_ecb() : strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    State& s = *m_state;
    s.cipher = EVP_CIPHER_CTX_new();
    if (s.cipher == nullptr || EVP_EncryptInit_ex(s.cipher, type, nullptr, keys.data(), nullptr) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(s.cipher, 0);
    s.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    s.macContext = s.mac != nullptr ? EVP_MAC_CTX_new(s.mac) : nullptr;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (s.macContext == nullptr || EVP_MAC_init(s.macContext, keys.data() + keySize, keySize, params) != 1)
        return false;
    std::memcpy(verifier->data(), keys.data() + keySize * 2, kAesVerifierSize);
    return true;
}

bool AesCipher::Crypt(unsigned char* data, std::size_t size) {
    State& s = *m_state;
    for (std::size_t i = 0; i < size; ++i) {
        if (s.used == kBlock) {
            // Adds one with carry from the lowest byte: FF 00 becomes 00 01. Stepping before use
            // gives the first block counter 1, though the array starts at zero.
            for (unsigned char& byte : s.counter)
                if (++byte != 0)
                    break;
            int produced = 0;
            if (EVP_EncryptUpdate(s.cipher, s.stream, &produced, s.counter, kBlock) != 1 || produced != kBlock)
                return false;
            s.used = 0;
        }
        data[i] ^= s.stream[s.used++];
    }
    return true;
}

bool AesCipher::Encrypt(unsigned char* data, std::size_t size) {
    return Crypt(data, size) && EVP_MAC_update(m_state->macContext, data, size) == 1;
}

// The HMAC covers the encrypted bytes, so it must run before Crypt overwrites them; Encrypt has
// the opposite order for the same reason.
bool AesCipher::Decrypt(unsigned char* data, std::size_t size) {
    return EVP_MAC_update(m_state->macContext, data, size) == 1 && Crypt(data, size);
}

bool AesCipher::AuthCode(std::array<unsigned char, kAesAuthCodeSize>* code) {
    unsigned char full[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    // HMAC-SHA1 yields 20 bytes, of which the code keeps the first 10.
    if (EVP_MAC_final(m_state->macContext, full, &size, sizeof full) != 1 || size < code->size())
        return false;
    std::memcpy(code->data(), full, code->size());
    return true;
}

}  // namespace zipformat
