// A test-only data source library that offers several identities, as a
// source for a whole family of devices does: KIVREL_TEST_SOURCE_DEVICES of
// them (default 2), "Testquelle A", "Testquelle B", ... Routed
// DAT_IDENTITY / MSG_GET answers the identity that is open, so that a test
// sees which one the manager reached.

#include "twain/TwainTypes.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int g_cursor = 0;
int g_open = -1;  // index of the open identity
TW_UINT16 g_condition = TWCC_SUCCESS;

int Devices() {
    const char* env = std::getenv("KIVREL_TEST_SOURCE_DEVICES");
    return env ? std::atoi(env) : 2;
}

void Fill(TW_IDENTITY* identity, int index) {
    *identity = TW_IDENTITY{};
    identity->Version.MajorNum = 2;
    identity->ProtocolMajor = 1;
    identity->ProtocolMinor = 9;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(identity->Manufacturer, "Testhersteller");
    std::strcpy(identity->ProductFamily, "Testfamilie");
    std::string name = "Testquelle ";
    name += static_cast<char>('A' + index);
    std::strcpy(identity->ProductName, name.c_str());
}

TW_UINT16 Fail(TW_UINT16 cc) {
    g_condition = cc;
    return TWRC_FAILURE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
    if (dg == DG_CONTROL && dat == DAT_STATUS) {
        *static_cast<TW_STATUS*>(data) = TW_STATUS{g_condition, 0};
        return TWRC_SUCCESS;
    }
    if (dg != DG_CONTROL || dat != DAT_IDENTITY) return Fail(TWCC_BADPROTOCOL);
    auto* identity = static_cast<TW_IDENTITY*>(data);
    switch (msg) {
        case MSG_GETFIRST: g_cursor = 0; [[fallthrough]];
        case MSG_GETNEXT:
            if (g_cursor >= Devices()) return TWRC_ENDOFLIST;
            Fill(identity, g_cursor++);
            return TWRC_SUCCESS;
        case MSG_GET:
            if (g_open < 0) return Fail(TWCC_SEQERROR);
            Fill(identity, g_open);
            return TWRC_SUCCESS;
        case MSG_OPENDS:
            if (g_open >= 0) return Fail(TWCC_MAXCONNECTIONS);
            for (int i = 0; i < Devices(); ++i) {
                TW_IDENTITY mine;
                Fill(&mine, i);
                if (std::strcmp(mine.ProductName, identity->ProductName) == 0) g_open = i;
            }
            if (g_open < 0) return Fail(TWCC_NODS);
            return TWRC_SUCCESS;
        case MSG_CLOSEDS:
            if (g_open < 0) return Fail(TWCC_SEQERROR);
            g_open = -1;
            return TWRC_SUCCESS;
        default: return Fail(TWCC_BADPROTOCOL);
    }
}
