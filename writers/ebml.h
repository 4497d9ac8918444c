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
// The largest size EBML can hold: 2^56 - 2, eight bytes with every value bit set but the last
// (all value bits set means a size that is not known).
constexpr uint64_t kEbmlMaxSize = (uint64_t{1} << 56) - 2;

// Bytes of the variable-size integer that holds `value`, 1 to 8; 0 for a value above
// kEbmlMaxSize, which no size of EBML can say.
std::size_t ebml_size_length(uint64_t value);
// Writes it to `out` (ebml_size_length bytes); gives the length, 0 (writing nothing) for a
// value above kEbmlMaxSize.
std::size_t write_ebml_size(unsigned char* out, uint64_t value);
// Writes it in exactly `length` bytes (1 to 8, a longer form than the fewest is as valid), for
// a size that is filled in later in room kept for it; false, writing nothing, where that
// length cannot hold it.
bool write_ebml_size_in(unsigned char* out, uint64_t value, std::size_t length);
// Writes an element ID; gives its length.
std::size_t write_ebml_id(unsigned char* out, uint32_t id);
std::size_t ebml_id_length(uint32_t id);
// Bytes of an unsigned integer's body, 1 to 8.
std::size_t ebml_uint_length(uint64_t value);
// Bytes of the whole element holding an unsigned integer: ID, size and body.
std::size_t ebml_uint_element_length(uint32_t id, uint64_t value);

// Elements assembled in memory, for the stream's header and its index; the frames' blocks are
// not copied through here. The sizes of what it assembles are far below kEbmlMaxSize.
class EbmlBuilder {
public:
    void uint(uint32_t id, uint64_t value);
    // An unsigned integer in eight bytes, leading zeros included: room of a fixed size that a
    // value written later fills the same.
    void uint64_wide(uint32_t id, uint64_t value);
    void float64(uint32_t id, double value);
    void string(uint32_t id, const char* text);
    void binary(uint32_t id, const void* data, std::size_t size);
    // An element whose body is what `children` holds.
    void master(uint32_t id, const EbmlBuilder& children);
    // The head of an element whose size is unknown when it starts: the Segment of a stream.
    void unknown_size(uint32_t id);
    // A Void element of `length` bytes in all, which readers skip: room kept for elements
    // written later. None for 0; a length of 1 cannot be a Void and writes nothing either.
    void void_element(std::size_t length);
    // The bytes of another builder, as they are.
    void append(const EbmlBuilder& other) { bytes_ += other.bytes_; }
    // Bytes as they are: the head of an element written by hand.
    void raw(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
    }

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    void head(uint32_t id, uint64_t size);

    std::string bytes_;
};
