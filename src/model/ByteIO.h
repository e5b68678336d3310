#pragma once
// Bounds-checked access to the bytes of instrument images and test data files. Reads past the
// end give zeros, as a truncated image or file is read with its missing bytes as zeros; the
// writer appends little-endian fields and patches them later by offset.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

    std::size_t size() const { return m_size; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= m_size && count <= m_size - offset;
    }

    uint8_t u8(std::size_t offset) const { return offset < m_size ? m_data[offset] : 0; }
    uint16_t le16(std::size_t offset) const { return uint16_t(u8(offset) | u8(offset + 1) << 8); }
    uint32_t le32(std::size_t offset) const {
        return uint32_t(u8(offset)) | uint32_t(u8(offset + 1)) << 8 | uint32_t(u8(offset + 2)) << 16 |
               uint32_t(u8(offset + 3)) << 24;
    }
    uint32_t be32(std::size_t offset) const {
        return uint32_t(u8(offset)) << 24 | uint32_t(u8(offset + 1)) << 16 | uint32_t(u8(offset + 2)) << 8 |
               uint32_t(u8(offset + 3));
    }
    float leFloat(std::size_t offset) const { return std::bit_cast<float>(le32(offset)); }

    // `count` bytes from `offset` as a text, ending at the first NUL as the instrument's C strings do.
    std::string text(std::size_t offset, std::size_t count) const {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            uint8_t c = u8(offset + i);
            if (c == 0) break;
            out += char(c);
        }
        return out;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}

    std::size_t size() const { return m_out.size(); }
    void le32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_out.push_back(uint8_t(v >> (8 * i)));
    }
    void leDouble(double v) {
        uint64_t bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            m_out.push_back(uint8_t(bits >> (8 * i)));
    }
    void bytes(const void* data, std::size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        if (count) m_out.insert(m_out.end(), p, p + count);
    }
    void bytes(std::string_view text) { bytes(text.data(), text.size()); }
    void zeros(std::size_t count) { m_out.insert(m_out.end(), count, 0); }
    // A length (at most 4 GiB - 1) followed by the bytes.
    void block(std::string_view text) {
        le32(uint32_t(text.size()));
        bytes(text);
    }
    void patchLe32(std::size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_out[offset + i] = uint8_t(v >> (8 * i));
    }

private:
    std::vector<uint8_t>& m_out;
};

// Writing into a fixed buffer (the image header): bytes outside the buffer are not written.
inline void PutLe16(uint8_t* buffer, std::size_t size, std::size_t offset, uint16_t v) {
    if (offset < size) buffer[offset] = uint8_t(v);
    if (offset + 1 < size) buffer[offset + 1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* buffer, std::size_t size, std::size_t offset, uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        if (offset + i < size) buffer[offset + i] = uint8_t(v >> (8 * i));
}
