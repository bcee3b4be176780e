// Base64 (the RFC 4648 alphabet with '=' padding), used for the HTTP proxy's
// Basic credentials. Stateless; any thread.
#pragma once

#include <cstddef>

class CBase64Coding {
public:
    virtual ~CBase64Coding();

    // Writes the Base64 text of length bytes and a NUL into output, which
    // holds outputSize bytes. wrap puts a CR LF after every 72 characters
    // (not after the last). 1 on success; 0, with nothing written, when the
    // text does not fit.
    virtual int Encode(const void* data, std::size_t length, char* output, std::size_t outputSize,
                       bool wrap = true);

    // The bytes Encode needs for length input bytes, the NUL included.
    static std::size_t EncodedSize(std::size_t length, bool wrap = true);
};
