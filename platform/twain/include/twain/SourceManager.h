// The Source Manager library, libtwain_32.so: one exported entry, DSM_Entry,
// as the TWAIN standard defines it. Applications load it at run time and look
// the entry up by name; data sources are libraries it finds in a folder
// (DataSource.h says what a source library must be).
//
// Where the sources are: the environment variable KIVREL_TWAIN_SOURCES, else
// the value "Sources/Folder" of the manager's settings file, else the folder
// "sources" next to libtwain_32.so itself.
//
// Settings: $XDG_CONFIG_HOME/kivrel/twain_32.conf (normally
// ~/.config/kivrel/twain_32.conf), an INI file. "Default/Library" and
// "Default/ProductName" name the default source chosen in the selection
// dialog; while none is chosen (or the chosen one is gone) the virtual scanner
// is the default when present, else the first source listed.
#pragma once

#include "twain/TwainTypes.h"

namespace twain {

constexpr const char* kSourcesFolderVariable = "KIVREL_TWAIN_SOURCES";
constexpr const char* kManagerEntryName = "DSM_Entry";

}  // namespace twain

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 dg, TW_UINT16 dat,
                               TW_UINT16 msg, TW_MEMREF pData);
