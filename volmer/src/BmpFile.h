// BMP files of 1, 4, 8 and 24 bits per pixel behind the handles: creation at the
// final size, validation at open, row bands and colour maps in any order.
#pragma once

#include <cstdint>

#include "OpenFileTable.h"
#include "volmer.h"

namespace volmer {

// Both return a code of VolmerOpenFile: 0 when the entry was filled, else 247 to
// 255. No file stays open on failure; a file being created is deleted again.
uint8_t CreateBmp(OpenFileRecord& entry, const ImageFileInfo& info);
uint8_t OpenBmp(OpenFileRecord& entry, ImageFileInfo& info);

bool WriteRows(const OpenFileRecord& entry, const RowTransfer& rows);
bool ReadRows(const OpenFileRecord& entry, const RowTransfer& rows);
bool WriteColorMap(const OpenFileRecord& entry, const ColorMapBlock& map);
// The stored entries; entryCount tells how many, the rest of the 256 are zeros.
bool ReadColorMap(const OpenFileRecord& entry, ColorMapBlock& map);

// Ends a write handle's file: `keep` puts it in place (over the file it
// replaces, if any); otherwise it is removed and a replaced file stays as it was.
// Ends a write, keeping the file or not; false when a file to be kept could
// not be put in place of the one it replaces (that one is then untouched).
bool EndWrite(OpenFileRecord& entry, bool keep);

// Resolution conversions between the header's pixels per metre and dots per inch.
int32_t DpiToPelsPerMeter(uint32_t dpi);
uint32_t PelsPerMeterToDpi(int32_t pelsPerMeter);

}  // namespace volmer
