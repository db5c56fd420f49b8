// The fastboot devices Windows lists, through SetupAPI and the configuration manager (see usb_locations.h).
#include "usb_locations.h"

#include <windows.h>
// clang-format off: setupapi.h and cfgmgr32.h need windows.h first; devpkey.h needs devpropdef.h with INITGUID.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <devpropdef.h>
#include <initguid.h>
#include <setupapi.h>
// clang-format on

#include <cwctype>
#include <string>

#include "fs.h"
#include "system.h"
#include "win32_util.h"

namespace platform {

namespace {

// The device interface class that a fastboot USB driver registers each fastboot interface under.
const GUID fastbootInterfaceClass = {0xf72fe0d4, 0xcbcb, 0x407d, {0x88, 0x14, 0x9e, 0xd6, 0x73, 0xd0, 0xdd, 0x6b}};
// The device properties asked for, with their documented keys (defined here: the library of the headers' own keys
// is not needed for four values).
constexpr GUID devicePropertySet = {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
const DEVPROPKEY compatibleIdsKey = {devicePropertySet, 4};
const DEVPROPKEY driverKey = {devicePropertySet, 11};
const DEVPROPKEY locationInfoKey = {devicePropertySet, 15};
const DEVPROPKEY locationPathsKey = {devicePropertySet, 37};
// The compatible ID of a fastboot interface (vendor class, subclass 0x42, protocol 3), in lower case.
const wchar_t* const fastbootCompatibleId = L"usb\\class_ff&subclass_42&prot_03";
// A rehearsal file larger than this is not one.
constexpr std::uint64_t rehearsalFileLimit = 1024 * 1024;

// Owns a device information set.
struct ScopedDevInfo {
    HDEVINFO set;
    explicit ScopedDevInfo(HDEVINFO s) : set(s) {}
    ScopedDevInfo(const ScopedDevInfo&) = delete;
    ScopedDevInfo& operator=(const ScopedDevInfo&) = delete;
    ~ScopedDevInfo() {
        if (valid()) SetupDiDestroyDeviceInfoList(set);
    }
    bool valid() const { return set != INVALID_HANDLE_VALUE; }
};

// A string or string-list property of a device node: its strings, none when Windows gives nothing (a property it
// does not have, or one of another type).
std::vector<std::wstring> nodeStrings(DEVINST node, const DEVPROPKEY& key) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(node, &key, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0) return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (CM_Get_DevNode_PropertyW(node, &key, &type, reinterpret_cast<PBYTE>(buffer.data()), &size, 0) != CR_SUCCESS)
        return {};
    if (type != DEVPROP_TYPE_STRING && type != DEVPROP_TYPE_STRING_LIST) return {};
    std::vector<std::wstring> strings;
    for (const wchar_t* s = buffer.data(); *s != L'\0'; s += std::wcslen(s) + 1) {
        strings.emplace_back(s);
        if (type == DEVPROP_TYPE_STRING) break;
    }
    return strings;
}

std::string nodeString(DEVINST node, const DEVPROPKEY& key) {
    const std::vector<std::wstring> strings = nodeStrings(node, key);
    return strings.empty() ? std::string() : win32::Narrow(strings.front());
}

// The node's instance ID; empty when Windows gives none.
std::string nodeId(DEVINST node) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS || length == 0) return std::string();
    std::wstring id(length + 1, L'\0');
    if (CM_Get_Device_IDW(node, id.data(), length + 1, 0) != CR_SUCCESS) return std::string();
    id.resize(std::wcslen(id.c_str()));
    return win32::Narrow(id);
}

// The USB device node of a device node (an interface of a composite device is described by its parent), with what
// Windows says of where it is plugged in. instanceId: the node's ID when the caller has it already.
UsbLocation describe(DEVINST node, std::string instanceId) {
    if (instanceId.empty()) instanceId = nodeId(node);
    DEVINST parent = 0;
    if (IsCompositeInterfaceId(instanceId) && CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
        node = parent;
        instanceId = nodeId(parent);
    }
    std::vector<std::string> paths;
    for (const std::wstring& path : nodeStrings(node, locationPathsKey)) {
        paths.push_back(win32::Narrow(path));
    }
    return DescribeUsbNode(instanceId, paths, nodeString(node, locationInfoKey));
}

// The answer of the rehearsal file when the rehearsal input is set; false when it is not.
bool fromRehearsal(std::vector<UsbLocation>* present, std::vector<UsbLocation>* driverless, Error* err) {
    const std::optional<std::string> file = GetEnv(UsbLocationsVariable);
    if (!file) return false;
    std::string text;
    *err = ReadWholeFile(*file, rehearsalFileLimit, &text);
    if (!*err) *err = ParseUsbLocationsFile(text, present, driverless);
    if (*err) *err = std::string(UsbLocationsVariable) + " file " + *file + ": " + **err;
    return true;
}

bool hasFastbootCompatibleId(DEVINST node) {
    for (std::wstring id : nodeStrings(node, compatibleIdsKey)) {
        for (wchar_t& c : id) c = static_cast<wchar_t>(std::towlower(c));
        if (id == fastbootCompatibleId) return true;
    }
    return false;
}

// Whether Windows has no driver for the node: no driver key, or a problem code that says none was installed. A
// status that cannot be read adds nothing.
bool hasNoDriver(DEVINST node) {
    if (nodeStrings(node, driverKey).empty()) return true;
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) return false;
    return (status & DN_HAS_PROBLEM) != 0 && (problem == CM_PROB_NOT_CONFIGURED || problem == CM_PROB_FAILED_INSTALL);
}

}  // namespace

Error ListUsbLocations(std::vector<UsbLocation>* locations) {
    locations->clear();
    std::vector<UsbLocation> driverless;
    Error err;
    if (fromRehearsal(locations, &driverless, &err)) return err;

    ScopedDevInfo devices(
        SetupDiGetClassDevsW(&fastbootInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!devices.valid()) return "Windows cannot list the fastboot interfaces: " + win32::ErrorMessage(GetLastError());
    // A call that answers FALSE gives nothing, whatever its error code says: the listing ends, a property is unknown.
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(devices.set, nullptr, &fastbootInterfaceClass, i, &interfaceData);
         ++i) {
        SP_DEVINFO_DATA deviceData{};
        deviceData.cbSize = sizeof(deviceData);
        // The detail is asked twice, for its size and then in full: only a call that answers TRUE has surely filled
        // in the device (its DevInst may be any value, 0 included, so the value alone proves nothing).
        DWORD size = 0;
        platform::IgnoreResult(
            SetupDiGetDeviceInterfaceDetailW(devices.set, &interfaceData, nullptr, 0, &size, nullptr),
            "this call only tells the size; the next one answers");
        // An interface whose device Windows does not give is listed with nothing known of it.
        std::vector<DWORD> detailBuffer(size / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detailBuffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
            !SetupDiGetDeviceInterfaceDetailW(devices.set, &interfaceData, detail, size, nullptr, &deviceData)) {
            locations->push_back(UsbLocation{});
            continue;
        }
        std::wstring id(512, L'\0');
        DWORD idLength = 0;
        std::string instanceId;
        if (SetupDiGetDeviceInstanceIdW(devices.set, &deviceData, id.data(), static_cast<DWORD>(id.size()),
                                        &idLength)) {
            instanceId = win32::Narrow(id.c_str());
        }
        locations->push_back(describe(deviceData.DevInst, instanceId));
    }
    return std::nullopt;
}

Error ListDriverlessFastbootDevices(std::vector<UsbLocation>* devices) {
    devices->clear();
    std::vector<UsbLocation> present;
    Error err;
    if (fromRehearsal(&present, devices, &err)) return err;

    ScopedDevInfo nodes(SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
    if (!nodes.valid()) return "Windows cannot list the USB devices: " + win32::ErrorMessage(GetLastError());
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof(deviceData);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(nodes.set, i, &deviceData); ++i) {
        if (!hasFastbootCompatibleId(deviceData.DevInst) || !hasNoDriver(deviceData.DevInst)) continue;
        devices->push_back(describe(deviceData.DevInst, std::string()));
    }
    return std::nullopt;
}

}  // namespace platform
