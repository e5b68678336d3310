#pragma once
// The reply-line rules shared by the serial port and the USB link: bytes up to a CR, NUL bytes
// read as spaces, the byte after the CR (the LF of CR LF) read and discarded whatever it is, and
// at most size - 2 characters per line. The buffer is NUL-terminated on every outcome, so a
// caller that looks at a failed line never reads past what arrived.
#include <cstdint>

template <class ReadByte, class SkipByte>
bool ReadLineWith(char* buffer, int size, ReadByte readByte, SkipByte skipAfterCR) {
    if (!buffer || size < 1) return false;
    int count = 0;
    buffer[0] = 0;
    for (;;) {
        uint8_t byte = 0;
        if (!readByte(byte)) {
            buffer[count] = 0;
            return false;
        }
        if (byte == 13) {
            buffer[count] = 0;
            skipAfterCR();
            return true;
        }
        buffer[count] = byte == 0 ? ' ' : char(byte);
        ++count;
        if (count >= size - 1) {
            buffer[size - 1] = 0;
            return false; // line too long
        }
    }
}
