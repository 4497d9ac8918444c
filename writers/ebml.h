// EBML, the binary form of Matroska: elements of an ID, a size and a body. Element IDs are
// written as Matroska names them, marker bits included (0x1A45DFA3 is the four bytes
// 1A 45 DF A3), sizes as
// variable-size integers of the fewest bytes, unsigned integers of the fewest bytes (at least
// one), floats as eight-byte big-endian doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest variable-size integer and element ID.
constexpr std::size_t kEbmlMaxSizeLength = 8;
constexpr std::size_t kEbmlMaxIdLength = 4;

// Bytes of the variable-size integer that holds `value`, 1 to 8; values that need more than 56
// bits do not occur in a stream of the runner's (every size is far below).
std::size_t ebml_size_length(uint64_t value);
// Writes it to `out` (ebml_size_length bytes); gives the length.
std::size_t write_ebml_size(unsigned char* out, uint64_t value);
// Writes an element ID; gives its length.
std::size_t write_ebml_id(unsigned char* out, uint32_t id);
std::size_t ebml_id_length(uint32_t id);
// Bytes of an unsigned integer's body, 1 to 8.
std::size_t ebml_uint_length(uint64_t value);

// Elements assembled in memory, for the stream's header; the frames' blocks are not copied
// through here.
class EbmlBuilder {
public:
    void uint(uint32_t id, uint64_t value);
    void float64(uint32_t id, double value);
    void string(uint32_t id, const char* text);
    void binary(uint32_t id, const void* data, std::size_t size);
    // An element whose body is what `children` holds.
    void master(uint32_t id, const EbmlBuilder& children);
    // The head of an element whose size is unknown when it starts: the Segment of a stream.
    void unknown_size(uint32_t id);

    const std::string& bytes() const { return bytes_; }

private:
    void head(uint32_t id, uint64_t size);

    std::string bytes_;
};
