// Device objects, links, strings and locked buffers of the framework.
#include <gtest/gtest.h>

#include "windk/IoManager.h"
#include "windk/WinDK.h"

namespace {

TEST(CountedStrings, InitAppendAndNumbers) {
    WCHAR storage[10] = {};
    // Lengths count bytes, not characters: the buffer holds 20, "Torv" takes 8, and two appends
    // make 16. A third would need 24, so it is refused and the length stays 16.
    UNICODE_STRING dest{0, sizeof storage, storage};
    UNICODE_STRING part;
    RtlInitUnicodeString(&part, u"Torv");
    EXPECT_EQ(part.Length, 8);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &part), STATUS_SUCCESS);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &part), STATUS_SUCCESS);
    // The array starts zeroed, so reading it as a terminated string stops after the eighth unit.
    EXPECT_EQ(std::u16string(storage), u"TorvTorv");
    EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &part), STATUS_BUFFER_TOO_SMALL);  // 10 units hold 8, not 12
    EXPECT_EQ(dest.Length, 16);

    EXPECT_EQ(CString(0, 10).Str(), u"0");
    EXPECT_EQ(CString(1284, 10).Str(), u"1284");
    EXPECT_EQ(CString(u"Torv1284").Concatenate(CString(0, 10)).Str(), u"Torv12840");
}

TEST(LockedBuffers, SystemAddressMapsOnce) {
    UCHAR buffer[8];
    // Not mapped yet, so the address is worked out as base plus offset, buffer + 2, and the flag
    // notes that it is done.
    MDL mdl{nullptr, 0, nullptr, buffer, 2, 6};
    EXPECT_EQ(MmGetSystemAddressForMdl(&mdl), buffer + 2);
    EXPECT_TRUE(mdl.MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    // Memory from nonpaged pool already has a system address. It is set to buffer + 1 here,
    // different from base plus offset, to show which of the two is returned.
    MDL pool{nullptr, MDL_SOURCE_IS_NONPAGED_POOL, buffer + 1, buffer, 0, 8};
    EXPECT_EQ(MmGetSystemAddressForMdl(&pool), buffer + 1);
    EXPECT_EQ(MmGetSystemAddressForMdl(nullptr), nullptr);
}

// A device that can fail late in its construction, after its link exists, so that there is
// something to clean up. A constructor that throws gets no destructor call, so that cleanup falls
// to the code that catches the exception.
class Widget : public CDevice {
public:
    Widget(PDRIVER_OBJECT driver, PDEVICE_OBJECT device, bool fail) : CDevice(driver, u"Widget", 0x8000, device) {
        CreateWin32Name(u"Widget0");
        if (fail) ThrowStatusExceptionFromConstructor(STATUS_INSUFFICIENT_RESOURCES, "no");
    }
    ~Widget() override { CleanupDeviceOnExit(); }
};

TEST(Devices, BuiltInTheExtensionAndTornDown) {
    DRIVER_OBJECT driver{};
    // The handlers are stored in the driver object, so they outlast the wrapper and the unload at
    // the end of the test can still use them.
    CDriver* wrapper = new CDriver(&driver);
    ASSERT_NE(wrapper, nullptr);
    delete wrapper;
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_CREATE], WinDKCreateFile);  // left installed
    EXPECT_EQ(driver.DriverUnload, WinDKDriverUnload);

    PDEVICE_OBJECT obj = nullptr;
    try {
        // The allocation creates the device object and fills obj before the constructor's
        // arguments are evaluated, so the constructor receives the new pointer and not null.
        new (&driver, u"Widget", 0x8000, &obj, 0, FALSE, 0) Widget(&driver, obj, true);
        ADD_FAILURE() << "construction should raise";
    } catch (const windk::StatusException& e) {
        EXPECT_EQ(e.Status(), STATUS_INSUFFICIENT_RESOURCES);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(windk::SymbolicLinkCount(), 1u);
        CleanupFromCreateDevice(obj);
    }
    EXPECT_EQ(windk::DeviceObjectCount(), 0u);
    EXPECT_EQ(windk::SymbolicLinkCount(), 0u);

    auto* w = new (&driver, u"Widget", 0x8000, &obj, 0, FALSE, 16) Widget(&driver, obj, false);
    // The object lives inside the device extension, so its memory belongs to the device object.
    EXPECT_EQ(static_cast<void*>(w), obj->DeviceExtension);
    EXPECT_TRUE(obj->Flags & DO_DIRECT_IO);
    EXPECT_EQ(windk::ResolveLink(u"\\DosDevices\\Widget0"), obj);
    PDEVICE_OBJECT again = nullptr;
    // This fails in the allocation, before any constructor runs, so again stays null and nothing
    // needs cleaning up.
    EXPECT_THROW(new (&driver, u"Widget", 0x8000, &again, 0, FALSE, 0) Widget(&driver, again, false),
                 windk::StatusException);  // the name is taken
    EXPECT_EQ(again, nullptr);

    std::unique_ptr<windk::FileHandle> h;
    EXPECT_EQ(windk::CreateFile(u"Widget0", 0, &h), STATUS_SUCCESS);
    // Starts at a value other than 0, so the check below proves that the failed call wrote it.
    ULONG info = 7;
    EXPECT_EQ(h->DeviceIoControl(0x80002000, nullptr, 0, nullptr, 0, &info), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(info, 0u);
    h.reset();
    EXPECT_EQ(w->OpenCount(), 0u);

    // Removes the remaining device with its link; w and obj must not be used afterwards.
    driver.DriverUnload(&driver);
    EXPECT_EQ(driver.DeviceObject, nullptr);
    EXPECT_EQ(windk::DeviceObjectCount(), 0u);
    EXPECT_EQ(windk::SymbolicLinkCount(), 0u);
}

}  // namespace
