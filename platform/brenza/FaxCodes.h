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

// Two-dimensional coding (T.4 table 4, T.6): the mode codes, at most 7 bits.
constexpr int kModeBits = 7;

enum ModeKind : uint8_t {
    kModeInvalid = 0,  // includes the extension codes (uncompressed mode)
    kModePass = 1,
    kModeHorizontal = 2,
    kModeVertical = 3,
    kModeZeros = 4  // seven zeros: an EOL or fill bits
};

struct ModeEntry {
    uint8_t kind;
    uint8_t length;
    int8_t delta;  // vertical modes: a1 - b1
};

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
