#include "writers/ebml.h"

#include <cstring>

std::size_t ebml_size_length(uint64_t value) {
    if (value > kEbmlMaxSize) return 0;
    // A length of L holds values below 2^(7L) - 1: all ones is kept for an unknown size.
    std::size_t length = 1;
    while (length < kEbmlMaxSizeLength && value >= (uint64_t{1} << (7 * length)) - 1) ++length;
    return length;
}

bool write_ebml_size_in(unsigned char* out, uint64_t value, std::size_t length) {
    if (length < 1 || length > kEbmlMaxSizeLength || value >= (uint64_t{1} << (7 * length)) - 1) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[length - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
    }
    // The marker bit before the value: 0x80 for one byte, down to 0x01 for eight.
    out[0] |= static_cast<unsigned char>(0x80u >> (length - 1));
    return true;
}

std::size_t write_ebml_size(unsigned char* out, uint64_t value) {
    const std::size_t length = ebml_size_length(value);
    return length != 0 && write_ebml_size_in(out, value, length) ? length : 0;
}

std::size_t ebml_id_length(uint32_t id) {
    std::size_t length = 1;
    while (length < kEbmlMaxIdLength && (id >> (8 * length)) != 0) ++length;
    return length;
}

std::size_t write_ebml_id(unsigned char* out, uint32_t id) {
    const std::size_t length = ebml_id_length(id);
    for (std::size_t i = 0; i < length; ++i) {
        out[length - 1 - i] = static_cast<unsigned char>(id >> (8 * i));
    }
    return length;
}

std::size_t ebml_uint_length(uint64_t value) {
    std::size_t length = 1;
    while (length < 8 && (value >> (8 * length)) != 0) ++length;
    return length;
}

std::size_t ebml_uint_element_length(uint32_t id, uint64_t value) {
    // A body of at most eight bytes has a one-byte size.
    return ebml_id_length(id) + 1 + ebml_uint_length(value);
}

void EbmlBuilder::head(uint32_t id, uint64_t size) {
    unsigned char out[kEbmlMaxIdLength + kEbmlMaxSizeLength];
    std::size_t length = write_ebml_id(out, id);
    length += write_ebml_size(out + length, size);
    bytes_.append(reinterpret_cast<const char*>(out), length);
}

void EbmlBuilder::uint(uint32_t id, uint64_t value) {
    const std::size_t length = ebml_uint_length(value);
    head(id, length);
    for (std::size_t i = length; i-- > 0;) bytes_ += static_cast<char>(value >> (8 * i));
}

void EbmlBuilder::uint64_wide(uint32_t id, uint64_t value) {
    head(id, 8);
    for (int i = 7; i >= 0; --i) bytes_ += static_cast<char>(value >> (8 * i));
}

void EbmlBuilder::float64(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    head(id, 8);
    for (int i = 7; i >= 0; --i) bytes_ += static_cast<char>(bits >> (8 * i));
}

void EbmlBuilder::string(uint32_t id, const char* text) { binary(id, text, std::strlen(text)); }

void EbmlBuilder::binary(uint32_t id, const void* data, std::size_t size) {
    head(id, size);
    bytes_.append(static_cast<const char*>(data), size);
}

void EbmlBuilder::master(uint32_t id, const EbmlBuilder& children) {
    head(id, children.bytes_.size());
    bytes_ += children.bytes_;
}

void EbmlBuilder::unknown_size(uint32_t id) {
    unsigned char out[kEbmlMaxIdLength + kEbmlMaxSizeLength];
    std::size_t length = write_ebml_id(out, id);
    // The eight-byte form with every value bit set.
    out[length++] = 0x01;
    for (int i = 0; i < 7; ++i) out[length++] = 0xFF;
    bytes_.append(reinterpret_cast<const char*>(out), length);
}

void EbmlBuilder::void_element(std::size_t length) {
    constexpr uint32_t kVoid = 0xEC;
    if (length < 2) return;
    // Up to 128 bytes the size takes one byte; beyond, the eight-byte form holds any length.
    const std::size_t size_length = length <= 128 ? 1 : 8;
    unsigned char out[1 + kEbmlMaxSizeLength];
    std::size_t n = write_ebml_id(out, kVoid);
    write_ebml_size_in(out + n, length - 1 - size_length, size_length);
    n += size_length;
    bytes_.append(reinterpret_cast<const char*>(out), n);
    bytes_.append(length - n, '\0');
}
