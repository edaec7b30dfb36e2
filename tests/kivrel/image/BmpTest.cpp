/*
 * Checks how CDibImage reads and writes one-bit BMP files and how it takes over packed bitmaps in
 * global memory. The inputs are built byte by byte from a set of header fields and a picture of
 * palette indices, or written by QImage as an independent peer. They reach the reader through a
 * temporary file or, without the file header, through a memory block that the reader has to free.
 * Results are judged by the return value (1 or 0), the header and pixels held, and the message
 * texts the scripted prompter gathered. The sizes used here come back rounded up to multiples of
 * 32 in both directions, with white in the added area, so expected pictures go through Padded.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstring>

#include "ImageTestUtil.h"
#include "kivrel/image/DibImage.h"
#include "mfc/File.h"
#include "mfc/ScriptedPrompter.h"
#include "win32/GlobalMemory.h"

namespace {

using imagetest::Picture;
using kivrel::CDibImage;

// RGBQUAD holds blue, green, red and a reserved byte in this order, the same order as a BMP
// palette, so these constants can be copied into a file and compared with memcmp.
constexpr RGBQUAD kBlack{0, 0, 0, 0};
constexpr RGBQUAD kWhite{255, 255, 255, 0};
constexpr RGBQUAD kRed{0, 0, 255, 0};

// The message texts are compared character for character, so a change of wording in the program
// has to be repeated here.
const char* const kRead = "Die Datei kann nicht gelesen werden und ist möglicherweise zerstört.";
const char* const kBmpFormat = "Dieses Bitmap-Dateiformat ist nicht geeignet.";
const char* const kColor = "Farbige und schattierte Bilder sind nicht geeignet.";
const char* const kCompression = "Dieses Bild-Kompressionsformat ist nicht geeignet.";

// The header of a well-formed file: 100 x 50 pixels, one bit each, uncompressed, black as entry 0,
// and 11811 pixels per metre, which is 300 dpi. A test changes just the fields it is about, so
// that a refusal can be traced to them.
struct BmpFields {
    int width = 100, height = 50;
    RGBQUAD c0 = kBlack, c1 = kWhite;
    uint16_t bitCount = 1;
    uint32_t compression = 0;
    int32_t xppm = 11811, yppm = 11811;
    uint32_t headerSize = 40;
};

// A BMP file whose pixel values (palette indices) are `indices`; only the
// headers when the picture does not match the sizes.
std::vector<uint8_t> MakeBmp(const BmpFields& s, const Picture& indices) {
    // Rows are padded to whole 32-bit words: 100 one-bit pixels give (100 + 31) / 32 * 4 = 16
    // bytes. The widening to size_t comes first, so that a width of 0x7FFFFFFF does not overflow.
    const size_t R = (size_t(s.width) * s.bitCount + 31) / 32 * 4;
    const size_t rows = size_t(s.height < 0 ? -s.height : s.height);
    // File header, info header and two palette entries of four bytes: 14 + 40 + 8 = 62 with the
    // default header.
    const uint32_t offBits = 14 + s.headerSize + 8;
    // Keeps the absurd sizes cheap: a width of 0x7FFFFFFF would need 268435456 bytes a row, but it
    // does not match the picture, so just 62 bytes are made. A height of -50 still matches a
    // picture of 50 rows and gets its pixel area.
    const bool withPixels = indices.width == s.width && size_t(indices.height) == rows;
    std::vector<uint8_t> b(offBits + (withPixels ? R * rows : 0));
    b[0] = 'B';
    b[1] = 'M';
    imagetest::PutU32(b, 2, uint32_t(b.size()));
    imagetest::PutU32(b, 10, offBits);
    imagetest::PutU32(b, 14, s.headerSize);
    imagetest::PutU32(b, 18, uint32_t(s.width));
    imagetest::PutU32(b, 22, uint32_t(s.height));
    imagetest::PutU16(b, 26, 1);
    imagetest::PutU16(b, 28, s.bitCount);
    imagetest::PutU32(b, 30, s.compression);
    imagetest::PutU32(b, 38, uint32_t(s.xppm));
    imagetest::PutU32(b, 42, uint32_t(s.yppm));
    // The palette follows the info header directly, so it moves with headerSize: bytes 54 and 58
    // for a header of 40, bytes 122 and 126 for one of 108.
    std::memcpy(&b[14 + s.headerSize], &s.c0, 4);
    std::memcpy(&b[18 + s.headerSize], &s.c1, 4);
    // Other depths keep zero bytes as pixels. Their area still has the full size, so such a file
    // is refused for its depth and not for missing data.
    if (s.bitCount == 1 && withPixels) {
        const std::vector<uint8_t> top = indices.Rows(R);
        // BMP rows run from the bottom up: of 50 rows, row 49 of the picture goes first, at
        // offBits.
        for (size_t y = 0; y < rows; ++y) std::memcpy(&b[offBits + y * R], &top[(rows - 1 - y) * R], R);
    }
    return b;
}

// Catches the messages of the program in the prompter and offers a 100 x 50 picture whose size is
// not a multiple of 32, so that a plain load already exercises the padding.
struct BmpTest : ::testing::Test {
    mfc::ScriptedPrompter prompter;
    Picture picture = imagetest::Marks(100, 50);

    Picture Inverted(const Picture& p) {
        Picture q = p;
        // Swaps the two palette indices. With black as entry 0, the inverted picture is the one
        // that shows the original.
        for (auto& v : q.px) v ^= 1;
        return q;
    }
    // Reads `bytes` as a BMP file into `image`; returns ReadBmp's result.
    int Read(CDibImage& image, const std::vector<uint8_t>& bytes, const std::string& name = "in.bmp") {
        const std::string path = imagetest::TempPath(name);
        // The file is written anew for each call, so cases in a loop can share one name.
        imagetest::WriteBytes(path, bytes);
        mfc::CFile file;
        EXPECT_TRUE(file.Open(path, mfc::CFile::modeRead | mfc::CFile::shareDenyWrite));
        return image.ReadBmp(file);
    }
};

// The reader wants white as entry 0. A file with black first gets its palette swapped and its
// pixels inverted, which leaves the visible picture the same; a file with white first passes
// unchanged.
TEST_F(BmpTest, APaletteWithBlackFirstIsTurnedIntoWhiteFirstByInvertingThePixels) {
    struct Case {
        const char* name;
        RGBQUAD c0, c1;
        Picture indices, shown;
        RGBQUAD want0, want1;
    } cases[] = {
        {"black, white", kBlack, kWhite, Inverted(picture), picture, kWhite, kBlack},
        {"white, black", kWhite, kBlack, picture, picture, kWhite, kBlack},
        // Any other entry 0 stays as the file has it, pixels included.
        {"red, black", kRed, kBlack, picture, picture, kRed, kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpFields fields;
        fields.c0 = c.c0;
        fields.c1 = c.c1;
        CDibImage image;
        ASSERT_EQ(Read(image, MakeBmp(fields, c.indices)), 1);
        const BITMAPINFOHEADER& h = image.GetInfo()->bmiHeader;
        // The width of 100 is rounded up to 128 and the height of 50 to 64, so the image takes 128
        // / 8 * 64 = 1024 bytes.
        EXPECT_EQ(h.biWidth, 128);
        EXPECT_EQ(h.biHeight, 64);
        EXPECT_EQ(h.biSizeImage, 1024u);
        EXPECT_EQ(h.biXPelsPerMeter, 11811);
        EXPECT_EQ(std::memcmp(&image.GetInfo()->bmiColors[0], &c.want0, 4), 0);
        EXPECT_EQ(std::memcmp(&image.GetInfo()->bmiColors[1], &c.want1, 4), 0);
        // Compares stored indices, not colours, which is why the case with red as entry 0 expects
        // its picture without inversion.
        EXPECT_EQ(imagetest::FromImage(image), c.shown.Padded(128, 64));
    }
    EXPECT_TRUE(prompter.messages.empty());
}

// Pins the layout of a saved file: 14 bytes of file header, 48 of info header and palette, then
// 1024 of pixels, 1086 in total. The pixels therefore start at byte 62.
TEST_F(BmpTest, SavingWritesTheHeadersTheInfoBlockAndThePaddedRows) {
    CDibImage image;
    ASSERT_EQ(Read(image, MakeBmp(BmpFields{}, Inverted(picture))), 1);
    const std::string path = imagetest::TempPath("out.bmp");
    ASSERT_EQ(image.WriteBmp(path), 1);
    const std::vector<uint8_t> b = imagetest::ReadBytes(path);
    ASSERT_EQ(b.size(), 1086u);
    // The letters B and M read as one little-endian 16-bit number.
    EXPECT_EQ(imagetest::U16(b, 0), 0x4D42);
    EXPECT_EQ(imagetest::U32(b, 2), 1086u);
    EXPECT_EQ(imagetest::U32(b, 6), 0u);
    EXPECT_EQ(imagetest::U32(b, 10), 62u);
    // Header and palette are written as they lie in memory, 40 + 8 bytes, and the rows after them
    // likewise, with no reordering on the way out.
    EXPECT_EQ(std::memcmp(&b[14], image.GetInfo(), 48), 0);
    EXPECT_EQ(std::memcmp(&b[62], image.GetBits(), 1024), 0);

    // Read back, it is the same image.
    CDibImage again;
    ASSERT_EQ(Read(again, b), 1);
    EXPECT_EQ(imagetest::FromImage(again), picture.Padded(128, 64));
}

// A refused file must give 0, exactly one message that fits the reason, and an image that still
// holds what it held before. The reader thus may not touch its image until the new one is
// complete.
TEST_F(BmpTest, UnsuitableFilesAreRefusedAndThePreviousImageStays) {
    auto with = [&](auto change) {
        BmpFields s;
        change(s);
        return MakeBmp(s, Inverted(picture));
    };
    const std::vector<uint8_t> good = MakeBmp(BmpFields{}, Inverted(picture));
    // The good file has 62 + 16 * 50 = 862 bytes. The cuts each stop one byte short of a boundary:
    // 861 lacks the last pixel byte, 13 part of the file header, 61 part of the palette.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    std::vector<uint8_t> notBm = good;
    notBm[0] = 'P';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"8 bits", with([](BmpFields& s) { s.bitCount = 8; }), kColor},
        {"24 bits", with([](BmpFields& s) { s.bitCount = 24; }), kColor},
        {"run-length coded", with([](BmpFields& s) { s.compression = 1; }), kCompression},
        {"pixels cut short", cut(good.size() - 1), kRead},
        {"file header cut short", cut(13), kRead},
        {"info block cut short", cut(61), kRead},
        {"empty", {}, kRead},
        {"no BM", notBm, kBmpFormat},
        {"top-down", with([](BmpFields& s) { s.height = -50; }), kBmpFormat},
        {"no width", with([](BmpFields& s) { s.width = 0; }), kBmpFormat},
        {"no height", with([](BmpFields& s) { s.height = 0; }), kBmpFormat},
        {"OS/2 header", with([](BmpFields& s) { s.headerSize = 12; }), kBmpFormat},
        {"beyond the codec's sizes", with([](BmpFields& s) { s.width = 70000; s.height = 1; }), kBmpFormat},
        // 2^31 - 1 pixels wide: never allocated, whatever the file holds.
        {"absurd width", with([](BmpFields& s) { s.width = 0x7FFFFFFF; }), kBmpFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prompter serves the whole loop, so the message of the case before has to go first.
        prompter.messages.clear();
        CDibImage image;
        // At 64 x 32 the picture is already a multiple of 32 both ways, so it can be compared
        // below without padding.
        ASSERT_TRUE(imagetest::Load(image, imagetest::Noise(64, 32, 5)));
        EXPECT_EQ(Read(image, c.bytes), 0);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(imagetest::FromImage(image), imagetest::Noise(64, 32, 5));
    }
}

// The limit lies between 39 and 40 pixels per metre, as one dot per inch is about 39.4. The
// replacement of 15748 is 400 dpi. In the second case y is a sound 100 dpi (3937), yet both values
// are replaced because x is too low.
TEST_F(BmpTest, ResolutionsBelowOneDotPerInchBecome400Dpi) {
    struct Case {
        int32_t x, y, want;
    } cases[] = {{0, 0, 15748}, {39, 3937, 15748}, {40, 40, 40}};
    for (const Case& c : cases) {
        BmpFields fields;
        fields.xppm = c.x;
        fields.yppm = c.y;
        CDibImage image;
        ASSERT_EQ(Read(image, MakeBmp(fields, picture)), 1);
        EXPECT_EQ(image.GetInfo()->bmiHeader.biXPelsPerMeter, c.want) << c.x;
        EXPECT_EQ(image.GetInfo()->bmiHeader.biYPelsPerMeter, c.want) << c.x;
    }
}

// The pixel offset of 62 in the file header counts from the start of the bitmap, not of the file.
// With five bytes in front, the pixels lie at byte 67, and a reader that sought to 62 from the
// beginning would shift the picture.
TEST_F(BmpTest, ReadingStartsAtTheFilesPosition) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> bmp = MakeBmp(BmpFields{}, Inverted(picture));
    bytes.insert(bytes.end(), bmp.begin(), bmp.end());
    const std::string path = imagetest::TempPath("offset.bmp");
    imagetest::WriteBytes(path, bytes);
    mfc::CFile file;
    ASSERT_TRUE(file.Open(path, mfc::CFile::modeRead));
    ASSERT_EQ(file.Seek(5, mfc::CFile::begin), 5);
    CDibImage image;
    ASSERT_EQ(image.ReadBmp(file), 1);
    EXPECT_EQ(imagetest::FromImage(image), picture.Padded(128, 64));
}

// The palette lies at byte 122 and the pixels at 130 here. The image held keeps a plain header of
// 40 bytes, and the saved file must agree with that, which an independent reader confirms at the
// end.
TEST_F(BmpTest, ALargerInfoHeaderIsReadWithItsPaletteAndSavedAsAValidFile) {
    BmpFields fields;
    fields.headerSize = 108;  // a version 4 header: 68 more bytes before the palette
    CDibImage image;
    ASSERT_EQ(Read(image, MakeBmp(fields, Inverted(picture))), 1);
    EXPECT_EQ(image.GetInfo()->bmiHeader.biSize, 40u);
    EXPECT_EQ(imagetest::FromImage(image), picture.Padded(128, 64));

    const std::string path = imagetest::TempPath("v4.bmp");
    ASSERT_EQ(image.WriteBmp(path), 1);
    QImage peer(QString::fromStdString(path));
    ASSERT_FALSE(peer.isNull());
    EXPECT_EQ(peer.pixelColor(0, 0), QColor(Qt::black));   // the mark in the top left
    EXPECT_EQ(peer.pixelColor(127, 63), QColor(Qt::white));  // padding
}

// ---- Interoperability with QImage ----

QImage MonoImage(const Picture& p, bool blackFirst) {
    // Builds the same visible picture with either palette order; a pixel value of 1 in the Picture
    // means black.
    QImage q(p.width, p.height, QImage::Format_Mono);
    q.setColorTable(blackFirst ? QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                               : QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // The index that stands for black under the chosen palette; white is the other one, 1 - black.
    const int black = blackFirst ? 0 : 1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) q.setPixel(x, y, p.at(x, y) ? black : 1 - black);
    return q;
}

// Files from a foreign writer guard against MakeBmp and the reader sharing the same mistake. Noise
// shows a shifted or mirrored row that a regular pattern could hide.
TEST_F(BmpTest, OneBitFilesQImageWritesLoadInBothPaletteOrders) {
    const Picture p = imagetest::Noise(1728, 100, 21);
    for (bool blackFirst : {true, false}) {
        SCOPED_TRACE(blackFirst);
        const std::string path = imagetest::TempPath("qt.bmp");
        ASSERT_TRUE(MonoImage(p, blackFirst).save(QString::fromStdString(path), "BMP"));
        mfc::CFile file;
        ASSERT_TRUE(file.Open(path, mfc::CFile::modeRead));
        CDibImage image;
        ASSERT_EQ(image.ReadBmp(file), 1);
        EXPECT_EQ(imagetest::FromImage(image), p.Padded(1728, 128));
    }
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(BmpTest, ColourAndGreyFilesQImageWritesAreRefused) {
    // One format is saved with 8 bits a pixel and one with 24. Even a purely grey palette does not
    // make the first acceptable.
    for (QImage::Format format : {QImage::Format_Indexed8, QImage::Format_RGB888}) {
        QImage q(40, 20, format);
        if (format == QImage::Format_Indexed8) {
            QList<QRgb> grey;
            for (int i = 0; i < 256; ++i) grey.append(qRgb(i, i, i));
            q.setColorTable(grey);
        }
        q.fill(0);
        const std::string path = imagetest::TempPath("colour.bmp");
        ASSERT_TRUE(q.save(QString::fromStdString(path), "BMP"));
        mfc::CFile file;
        ASSERT_TRUE(file.Open(path, mfc::CFile::modeRead));
        CDibImage image;
        EXPECT_EQ(image.ReadBmp(file), 0);
    }
    // One message for each of the two files, and both name the colour as the reason.
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>(2, kColor));
}

// The reverse check: 2480 x 70 is padded to 2496 x 96 on loading, and QImage must see that padded
// picture, upright and with black and white the right way round.
TEST_F(BmpTest, QImageReadsTheFilesWeWriteWithTheSamePixels) {
    const Picture p = imagetest::Noise(2480, 70, 8);
    CDibImage image;
    ASSERT_TRUE(imagetest::Load(image, p));
    const std::string path = imagetest::TempPath("ours.bmp");
    ASSERT_EQ(image.WriteBmp(path), 1);
    QImage peer(QString::fromStdString(path));
    ASSERT_FALSE(peer.isNull());
    ASSERT_EQ(peer.width(), 2496);
    ASSERT_EQ(peer.height(), 96);
    const Picture padded = p.Padded(2496, 96);
    Picture seen(2496, 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 2496; ++x) seen.at(x, y) = peer.pixelColor(x, y) == QColor(Qt::black);
    EXPECT_EQ(seen, padded);
}

// The first path fails on opening, as its folder does not exist. The Linux device /dev/full can be
// opened but refuses writes as if the disk were full, so it reaches the second message.
TEST_F(BmpTest, WriteFailuresAreReported) {
    CDibImage image;
    EXPECT_EQ(image.WriteBmp(imagetest::TempPath("no/such/folder/x.bmp")), 0);
    EXPECT_EQ(image.WriteBmp("/dev/full"), 0);
    EXPECT_EQ(prompter.Texts(),
              (std::vector<std::string>{"Die Datei kann nicht geöffnet werden.", "Die Datei kann nicht geschrieben werden."}));
}

// ---- Packed bitmaps in global memory blocks ----

// A packed bitmap: the BMP file without its 14-byte file header.
HGLOBAL MakeDib(const BmpFields& fields, const Picture& indices, size_t cut = 0) {
    const std::vector<uint8_t> bmp = MakeBmp(fields, indices);
    // The cut shortens the block at its end, so the last rows lose bytes while the header still
    // claims them.
    const size_t size = bmp.size() - 14 - cut;
    // GHND gives a movable block, so its address has to be fetched with GlobalLock before the
    // copy. The caller owns the handle until it passes it to ReadDib, which frees it.
    HGLOBAL block = GlobalAlloc(GHND, size);
    std::memcpy(GlobalLock(block), bmp.data() + 14, size);
    GlobalUnlock(block);
    return block;
}

TEST_F(BmpTest, PackedBitmapsLoadWithWhiteFirstAndTheBlockIsFreed) {
    struct Case {
        const char* name;
        RGBQUAD c0;
        Picture indices;
    } cases[] = {{"black first", kBlack, Inverted(picture)}, {"white first", kWhite, picture}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before MakeDib allocates, so an equal count after ReadDib shows that the block
        // was released.
        const size_t live = GlobalLiveBlocks();
        BmpFields fields;
        fields.c0 = c.c0;
        // The second entry is the opposite of the first: a non-zero red part means white comes
        // first, so black follows.
        fields.c1 = c.c0.rgbRed ? kBlack : kWhite;
        // Without a horizontal resolution the 400 dpi rule must apply to packed bitmaps too, hence
        // 15748 below.
        fields.xppm = 0;
        CDibImage image;
        ASSERT_EQ(image.ReadDib(MakeDib(fields, c.indices)), 1);
        EXPECT_EQ(GlobalLiveBlocks(), live);
        EXPECT_EQ(imagetest::FromImage(image), picture.Padded(128, 64));
        EXPECT_EQ(std::memcmp(&image.GetInfo()->bmiColors[0], &kWhite, 4), 0);
        EXPECT_EQ(std::memcmp(&image.GetInfo()->bmiColors[1], &kBlack, 4), 0);
        EXPECT_EQ(image.GetInfo()->bmiHeader.biXPelsPerMeter, 15748);
        EXPECT_EQ(image.GetInfo()->bmiHeader.biSizeImage, 1024u);
    }
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(BmpTest, APackedBitmapClaimingALargerHeaderIsHeldAndSavedWithForty) {
    // The rows of a packed bitmap lie at byte 48 whatever its header says; the
    // copy held says 40, so that a saved file has its palette where it says.
    HGLOBAL block = MakeDib(BmpFields{}, Inverted(picture));
    const uint32_t claimed = 124;
    // The header size is the first field of the block, so this changes the claim alone; palette
    // and rows stay at bytes 40 and 48.
    std::memcpy(GlobalLock(block), &claimed, 4);
    GlobalUnlock(block);
    CDibImage image;
    ASSERT_EQ(image.ReadDib(block), 1);
    EXPECT_EQ(image.GetInfo()->bmiHeader.biSize, 40u);
    const std::string path = imagetest::TempPath("from_dib.bmp");
    ASSERT_EQ(image.WriteBmp(path), 1);
    QImage peer(QString::fromStdString(path));
    ASSERT_FALSE(peer.isNull());
    EXPECT_EQ(peer.pixelColor(0, 0), QColor(Qt::black));     // the mark in the top left
    EXPECT_EQ(peer.pixelColor(127, 63), QColor(Qt::white));  // padding
}

// ReadDib takes ownership even when it refuses a block. It is also stricter than ReadBmp about the
// palette: red as entry 0 is refused here, while a BMP file with it loads.
TEST_F(BmpTest, RefusedPackedBitmapsAreFreedToo) {
    auto dib = [&](auto change, size_t cut = 0) {
        BmpFields s;
        change(s);
        return MakeDib(s, Inverted(picture), cut);
    };
    auto same = [](BmpFields&) {};
    // Twenty bytes cannot hold the 40-byte info header, so reading its fields would run past the
    // block.
    HGLOBAL tiny = GlobalAlloc(GHND, 20);
    struct Case {
        const char* name;
        HGLOBAL block;
        const char* message;
    } cases[] = {
        {"red entry 0", dib([](BmpFields& s) { s.c0 = kRed; }), kColor},
        {"8 bits", dib([](BmpFields& s) { s.bitCount = 8; }), kColor},
        {"compressed", dib([](BmpFields& s) { s.compression = 2; }), kCompression},
        {"no height", dib([](BmpFields& s) { s.height = 0; }), kBmpFormat},
        {"top-down", dib([](BmpFields& s) { s.height = -50; }), kBmpFormat},
        {"rows cut short", dib(same, 1), kRead},
        {"smaller than its header", tiny, kRead},
        {"no block", nullptr, kRead},
    };
    // The blocks of the table exist already, one for each case except the null handle. Of eight
    // cases seven own a block, and taking them off gives the count to be reached once ReadDib has
    // freed them.
    const size_t live = GlobalLiveBlocks() - (std::size(cases) - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.messages.clear();
        CDibImage image;
        EXPECT_EQ(image.ReadDib(c.block), 0);
        EXPECT_EQ(prompter.Texts(), std::vector<std::string>{c.message});
        // The image was new, and a refusal leaves it at its initial width.
        EXPECT_EQ(image.Width(), 16);
    }
    EXPECT_EQ(GlobalLiveBlocks(), live);
}

}  // namespace
