// Finding the parallel ports in the hardware description, selecting one, and
// probing its kind.
#include <cstring>

#include "torv1284/device/Torv1284.h"
#include "torv1284/discovery/KeyTable.h"

using namespace lpt;

namespace {

constexpr ULONG kHeaderSize = 16;
constexpr ULONG kDescriptorSize = 16;
constexpr ULONG kCountOffset = 12;
constexpr UCHAR kResourcePort = 1;
constexpr UCHAR kResourceInterrupt = 2;

ULONG LoadLe32(const UCHAR* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24; }

void StoreLe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

}  // namespace

NTSTATUS CTorv1284::InitializeBoard() {
    bool any = false;
    for (UCHAR p = 1; p <= 3; ++p) {
        m_ulPortFound[p - 1] = GetParallelResourcesFromRegistry(p, &m_PortInfo[p - 1]);
        any = any || m_ulPortFound[p - 1] == 1;
    }
    m_ucPortKind = any ? TORV1284_KIND_UNPROBED : TORV1284_KIND_NONE;
    return STATUS_SUCCESS;
}

ULONG CTorv1284::GetParallelResourcesFromRegistry(UCHAR portNumber, _port_info* record) {
    if (portNumber < 1 || portNumber > 3) return 0;
    UCHAR copy[kCopyBufferSize];
    bool read = false;
    for (int row = portNumber - 1; row < kKeyRows && !read; row += 3) {
        std::memset(copy, 0, sizeof copy);
        read = CreateParallelResourceDescripter(key[row], copy) == 1;
    }
    if (!read) return 0;

    // The copy routine left the count of descriptors it copied whole.
    const ULONG count = LoadLe32(copy + kCountOffset);
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* d = copy + kHeaderSize + kDescriptorSize * i;
        if (d[0] == kResourcePort) {
            record->base = LoadLe32(d + 4);  // low half of the 64-bit start
            record->length = LoadLe32(d + 12);
        } else if (d[0] == kResourceInterrupt) {
            record->vector = LoadLe32(d + 8);
        }
    }
    return 1;
}

ULONG CTorv1284::CreateParallelResourceDescripter(PCWSTR keyPath, PUCHAR copyBuffer) {
    size_t units = 0;
    while (keyPath[units]) ++units;
    const size_t bytes = units * sizeof(WCHAR);
    auto* path = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), 0x206B6444 /* "Ddk " */));
    if (!path) return 0;
    std::memset(path, 0, bytes + sizeof(WCHAR));
    std::memcpy(path, keyPath, bytes);

    WCHAR valueName[] = u"Configuration Data";
    RTL_QUERY_REGISTRY_TABLE query[2] = {};
    query[0].QueryRoutine = prtl_query_registry_routine;
    query[0].Flags = RTL_QUERY_REGISTRY_REQUIRED;
    query[0].Name = valueName;
    query[0].EntryContext = copyBuffer;
    query[0].DefaultType = REG_NONE;
    const NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, query, nullptr, nullptr);
    ExFreePool(path);

    // A value that describes no resource at all is no port: the search goes on
    // rather than "finding" a port at I/O address 0.
    return NT_SUCCESS(status) && LoadLe32(copyBuffer + kCountOffset) > 0 ? 1 : 0;
}

NTSTATUS CTorv1284::prtl_query_registry_routine(PWSTR, ULONG, PVOID valueData, ULONG valueLength, PVOID,
                                                PVOID entryContext) {
    auto* copy = static_cast<PUCHAR>(entryContext);
    const auto* data = static_cast<const UCHAR*>(valueData);
    if (!data || valueLength < kHeaderSize) return STATUS_SUCCESS;
    const ULONG count = LoadLe32(data + kCountOffset);
    if (count == 0) return STATUS_SUCCESS;
    // Only the descriptors that are both in the value and in the buffer: a count
    // larger than either must not read or write past them.
    const ULONG inValue = (valueLength - kHeaderSize) / kDescriptorSize;
    const ULONG fits = (kCopyBufferSize - kHeaderSize) / kDescriptorSize;
    ULONG copied = count;
    if (copied > inValue) copied = inValue;
    if (copied > fits) copied = fits;
    std::memcpy(copy, data, kHeaderSize + kDescriptorSize * copied);
    StoreLe32(copy + kCountOffset, copied);
    return STATUS_SUCCESS;
}

ULONG CTorv1284::GetParallelPortInfo(UCHAR portNumber, _port_info* record) {
    if (portNumber < 1 || portNumber > 3) return 0;
    const _port_info& mine = m_PortInfo[portNumber - 1];
    *record = mine;
    if (m_ulPortFound[portNumber - 1] != 1) return 0;
    m_ucSelectedPort = portNumber;
    m_SelectedPortBase = mine.base;
    m_ulSelectedPortLength = mine.length;
    m_ulSelectedPortVector = mine.vector;
    return 1;
}

UCHAR CTorv1284::CheckParallelPortMode(UCHAR selector, IOPORT base) {
    if (m_ucPortKind == TORV1284_KIND_NONE) return TORV1284_KIND_NONE;
    m_ucPortKind = TORV1284_KIND_STANDARD;
    for (UCHAR pattern : {UCHAR{0x55}, UCHAR{0xAA}}) {
        m_Lpt.PortOut(base + kData, pattern);
        m_Lpt.PortOut(base + kControl, static_cast<UCHAR>((m_Lpt.PortIn(base + kControl) & 0x1F) | kCtlReverse));
        m_Lpt.TC_Stall(20);
        // An output-only port reads back its own latch; a bidirectional one lets go.
        const bool letGo = m_Lpt.PortIn(base + kData) != pattern;
        if (letGo) m_ucPortKind = TORV1284_KIND_BIDIRECTIONAL;
        m_Lpt.PortOut(base + kControl, static_cast<UCHAR>(m_Lpt.PortIn(base + kControl) & 0x1F));
        m_Lpt.TC_Stall(20);
        if (letGo) break;
    }
    if (selector == TORV1284_PROBE_BIDIRECTIONAL_ONLY) return m_ucPortKind;
    // FIFO empty and not full, as only an ECP port's extended control register reads.
    if ((m_Lpt.PortIn(base + kEcr) & 0x03) == 0x01) m_ucPortKind = TORV1284_KIND_ECP;
    return m_ucPortKind;
}
