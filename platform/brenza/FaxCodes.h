// Modified Huffman code tables of ITU-T T.4 (one-dimensional coding), in the
// forms the coder and the decoder use.
#ifndef BRENZA_FAXCODES_H
#define BRENZA_FAXCODES_H

#include <cstdint>

namespace brenza {

enum Colour { kWhite = 0, kBlack = 1 };

// Runs below this length need at most one makeup code before the terminating
// code; longer runs first take makeup codes of 2560.
constexpr uint32_t kCombinedRuns = 2624;

// A code as the encoder puts it: the first bit of the code in bit 0 (least
// significant bit first, as FillOrder 2 stores it).
struct RunCode {
    uint32_t bits;
    uint32_t length;
};

struct EncodeTables {
    RunCode run[2][kCombinedRuns];  // makeup (if any) and terminating code together
    RunCode makeup2560;
    RunCode eol;
};

const EncodeTables& GetEncodeTables();

// Decoder: one lookup with the next kWhiteBits or kBlackBits bits of the
// stream gives the code found there.
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

enum CodeKind : uint8_t { kInvalid = 0, kTerminating = 1, kMakeup = 2, kEndOfLine = 3 };

struct DecodeEntry {
    uint16_t run;
    uint8_t length;
    uint8_t kind;
};

struct DecodeTables {
    DecodeEntry white[1 << kWhiteBits];
    DecodeEntry black[1 << kBlackBits];
};

// lsbFirst: indexed by the next bits with the first in bit 0 (FillOrder 2);
// otherwise with the first in the most significant index bit (FillOrder 1).
const DecodeTables& GetDecodeTables(bool lsbFirst);

}  // namespace brenza

#endif
