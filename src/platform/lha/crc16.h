#pragma once
// CRC-16/ARC as LHA archives use it for file data and for the level-2 header check:
// reflected polynomial 0xA001, initial value 0, no final XOR ("123456789" -> 0xBB3D).

#include <cstddef>
#include <cstdint>

namespace lha {

// Continues `crc` over `size` bytes; start with 0. Uses carry-less multiplication where the
// processor has it.
[[nodiscard]] std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t size);
// The CRC of A followed by B from the CRC of A, the CRC of B (each started with 0) and
// B's length: lets pieces of one file be checked on different threads.
[[nodiscard]] std::uint16_t crc16Combine(std::uint16_t crcA, std::uint16_t crcB,
                                         std::uint64_t lengthB);
// The same with tables only, on every processor (to check the faster way against).
[[nodiscard]] std::uint16_t crc16Portable(std::uint16_t crc, const void* data, std::size_t size);

}  // namespace lha
