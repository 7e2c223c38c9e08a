#pragma once
// -lh5-/-lh6-/-lh7- compression of one stream.

#include <cstdint>

#include "platform/lha/byte_io.h"
#include "platform/lha/lh_method.h"

namespace lha {

struct [[nodiscard]] EncodeResult {
    enum class Outcome { Done, NotSmaller, ReadError, WriteError } outcome;
    std::uint64_t inputSize = 0;   // bytes read from the source
    std::uint64_t outputSize = 0;  // compressed bytes written
    std::uint16_t crc = 0;         // CRC-16 of the bytes read
};

struct EncoderTuning {
    // Chosen on the benchmark's text, PDFs and database copies (bench/lha/run.sh, lzh_tune);
    // on text and PDFs the output hardly depends on them (chains of 16 to 48 candidates:
    // 0.3 % apart on text), the time does. Database pages gain from the long second look
    // (lazy 128 against 32: 0.6 % smaller; on text and PDFs a few hundred bytes).
    int maxChain = 32;    // hash-chain candidates looked at per position
    int goodLength = 16;  // with a waiting match this long, a quarter of them
    // The same in database pages and other records: 10 % fewer instructions on them for
    // 0.2 % more bytes (on text 0.04 % more, so text keeps the above).
    int recordsGoodLength = 8;
    int niceLength = 128;  // a match this long ends the search
    int lazyLimit = 128;   // no second look when the first match is this long
    // Symbols per Huffman block (1..65535). Blocks as long as the format allows came out
    // 0.2 % smaller than 16k ones on PDFs (a block's tables cost more than they adapt) and
    // no larger on text.
    int blockSymbols = 65535;
    // Where the statistics change within those symbols, blocks of fewer (BlockWriter), cut
    // from parts of about this many symbols; 0: never. 1,024 against 2,048: 0.2 % smaller
    // on database copies for 4 % more instructions.
    int partSymbols = 1024;
};

// Compresses `in` into `out` with method `method` (Lh5, Lh6 or Lh7). Stops with NotSmaller as
// soon as the output would reach `giveUpAt` bytes (pass the input size to decide the store
// rule without compressing twice; UINT64_MAX to never stop). Memory: the window plus a
// 128 KiB read-ahead and one block of symbols, whatever the stream length.
EncodeResult encodeLh(Method method, ByteSource& in, ByteSink& out, std::uint64_t giveUpAt,
                      const EncoderTuning& tuning = {});

// One piece of a stream cut up so that several threads compress it (a large file): `in`
// gives the `primed` bytes before the piece (at most one window: matches may reach back into
// them), then the piece itself. The piece's blocks stand alone, so the pieces of a stream,
// joined bit to bit in order (the padding of each last byte left out), decode as one stream.
// `out` gets the bits, the last byte padded with zeros; nothing stops it for size.
struct [[nodiscard]] PieceResult {
    enum class Outcome { Done, ReadError, WriteError } outcome;
    std::uint64_t inputSize = 0;  // bytes of the piece read (the primed ones not counted)
    std::uint64_t bits = 0;       // compressed bits written
    std::uint16_t crc = 0;        // CRC-16 of the piece's bytes
};
PieceResult encodeLhPiece(Method method, ByteSource& in, std::uint64_t primed, ByteSink& out,
                          const EncoderTuning& tuning = {});

}  // namespace lha
