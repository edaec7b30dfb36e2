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
// stream gives the code found there. Entries are 16 bits, so both tables of
// one fill order (24 KB) stay in the first-level cache: the code's length in
// bits 0-5 (so that it shifts the bit reader as it is), a value in bits 6-15.
// Values below 64 are terminating codes of that run; 64 to 103 are makeup
// codes of (value - 63) x 64; kEolValue marks the EOL and kNoValue bits that
// start no code (length 0).
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

using DecodeEntry = uint16_t;
constexpr uint32_t kEolValue = 1022, kNoValue = 1023;

constexpr uint32_t EntryLength(DecodeEntry e) { return e & 63u; }
constexpr uint32_t EntryValue(DecodeEntry e) { return uint32_t(e) >> 6; }
constexpr uint32_t MakeupRun(uint32_t value) { return (value - 63) * 64; }

struct DecodeTables {
    DecodeEntry white[1 << kWhiteBits];
    DecodeEntry black[1 << kBlackBits];
};

// lsbFirst: indexed by the next bits with the first in bit 0 (FillOrder 2);
// otherwise with the first in the most significant index bit (FillOrder 1).
const DecodeTables& GetDecodeTables(bool lsbFirst);

// Two-dimensional coding (T.4 table 4, T.6): the mode codes, at most 7 bits.
constexpr int kModeBits = 7;

// A mode table entry: the code's length in bits 0-2, in bits 3-7 what it
// is: 0 to 6 vertical with a1 - b1 = value - 3, or one of these.
using ModeEntry = uint8_t;
enum : uint32_t { kOpPass = 7, kOpHorizontal = 8, kOpZeros = 9, kOpInvalid = 10 };

constexpr uint32_t ModeLength(ModeEntry e) { return e & 7u; }
constexpr uint32_t ModeOp(ModeEntry e) { return uint32_t(e) >> 3; }

// Indexed like the run tables by the next kModeBits bits.
const ModeEntry* GetModeTable(bool lsbFirst);

// Encoder: the codes of pass, horizontal and vertical modes (index delta + 3),
// the first bit in bit 0 as in RunCode.
struct ModeCodes {
    RunCode pass;
    RunCode horizontal;
    RunCode vertical[7];
};

const ModeCodes& GetModeCodes();

}  // namespace brenza

#endif
