// What a data source library must be for the Source Manager (libtwain_32.so)
// to find it, list it and route triplets to it.
//
// Finding. The manager looks at the regular files named "*.so" in its sources
// folder (see SourceManager.h), in file-name order, each time an application
// opens it (DG_CONTROL / DAT_PARENT / MSG_OPENDSM). A file it cannot load, or
// one without the entry below, is not a source and is passed over. Libraries
// stay loaded while any application has the manager open and are unloaded at
// the last MSG_CLOSEDSM; a source must leave nothing running (timers, threads,
// widgets) once its last identity is closed.
//
// Entry. The library exports, with C linkage and default visibility,
//     TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
//                        TW_UINT16 MSG, TW_MEMREF pData);
// (DSENTRYPROC in TwainTypes.h). It is called on the application's
// user-interface thread only.
//
// Identities. To list a library the manager calls, with the manager's own
// identity as pOrigin,
//     DG_CONTROL / DAT_IDENTITY / MSG_GETFIRST, then MSG_GETNEXT until it does not
//     answer TWRC_SUCCESS,
// each success filling one TW_IDENTITY (everything but Id, which the manager
// assigns). This is how one library offers several identities, e.g. one per
// attached device; TWRC_ENDOFLIST at MSG_GETFIRST means it offers none now.
// A library that answers MSG_GETFIRST with TWRC_FAILURE is asked once with
// DG_CONTROL / DAT_IDENTITY / MSG_GET instead and offers that one identity.
// ProductName tells the identities of one library apart and is what the
// manager stores as the default source, so it must be stable across runs.
// At most kMaxIdentitiesPerLibrary are taken from one library.
//
// Opening. DG_CONTROL / DAT_IDENTITY / MSG_OPENDS reaches the library with the
// application's identity as pOrigin and, as pData, the full identity chosen
// (Id assigned, ProductName naming which of the library's identities is meant);
// the source remembers it until MSG_CLOSEDS. The manager opens at most one
// identity of a library at a time and answers TWCC_MAXCONNECTIONS for another.
// From MSG_OPENDS to MSG_CLOSEDS every triplet the application addresses to
// that identity is passed to DS_Entry unchanged, with the application's
// identity as pOrigin. When MSG_OPENDS or MSG_CLOSEDS fails, the manager asks
// the source DG_CONTROL / DAT_STATUS / MSG_GET and answers that condition code
// as its own.
//
// Notifications. A source tells the application of a ready transfer or a close
// request the way a Windows source does for the event-loop protocol: it posts a
// window message of its own (a number from RegisterWindowMessage) with
// PostMessage to the hParent window of MSG_ENABLEDS, and recognises that
// message again in DG_CONTROL / DAT_EVENT / MSG_PROCESSEVENT, answering
// TWRC_DSEVENT with TWMessage MSG_XFERREADY or MSG_CLOSEDSREQ; every other
// message gets TWRC_NOTDSEVENT with TWMessage MSG_NULL. A source should post
// MSG_CLOSEDSREQ only in state 5, dropping pending transfers first.
//
// Memory. Containers and images are handed over in global memory blocks
// (win32/GlobalMemory.h, one allocator for the whole process), so the
// receiver frees what the source allocated.
//
// Searching anew. The selection dialog's "Neu suchen" first sends every
// library that has no identity open, with the manager's identity as origin,
//     DG_CONTROL / DAT_IDENTITY / kMsgForgetDevices (a custom message),
// which tells a source to drop what it remembers of the devices it found
// (network scanners, say), and then lists its identities again as above. A
// source that remembers nothing may answer anything.
//
// Unloading with connections open. When an application unloads the manager
// while an identity is still open (after a failure it could not tear down),
// the manager sends that source MSG_ENDXFER, MSG_RESET (DAT_PENDINGXFERS),
// MSG_DISABLEDS and MSG_CLOSEDS, ignoring the answers, before unloading it.
#pragma once

#include "twain/TwainTypes.h"

namespace twain {

// The exported entry's name.
constexpr const char* kDataSourceEntryName = "DS_Entry";
constexpr int kMaxIdentitiesPerLibrary = 64;
// The library file that is the default source while none has been chosen.
constexpr const char* kEmbeddedDefaultLibrary = "libtwain_virtual.so";
// DAT_IDENTITY: forget the devices found so far (MSG_CUSTOMBASE + 1).
constexpr TW_UINT16 kMsgForgetDevices = 0x8001;

}  // namespace twain
