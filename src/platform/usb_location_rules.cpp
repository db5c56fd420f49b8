// Parsing of USB instance IDs, location paths, location info and the rehearsal file (see usb_location_rules.h).
#include "usb_location_rules.h"

#include <cctype>

#include "text.h"

namespace platform {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for the negative values that a plain char
        // can hold.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool startsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool containsNoCase(std::string_view s, std::string_view sub) {
    // Adding to i, rather than subtracting the sizes, keeps the condition right when sub is longer
    // than s; the loop then does not run.
    for (std::size_t i = 0; i + sub.size() <= s.size(); ++i) {
        if (equalsNoCase(s.substr(i, sub.size()), sub)) return true;
    }
    return false;
}

// A port or hub number: 1 to 999 in decimal digits (leading zeros allowed, as location info writes them); 0 when the
// text is anything else.
int portNumber(std::string_view digits) {
    // Eight digits at most keep n below 100000000, so the int cannot overflow. "0002" gives 2,
    // while nine digits give 0 whatever their value.
    if (digits.empty() || digits.size() > 8) return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 999 ? n : 0;
}

// The text inside "NAME(...)" when the element is of that form, with NAME compared without regard to case.
bool elementArgument(std::string_view element, std::string_view name, std::string_view* argument) {
    // The size check covers the name and both parentheses, which makes the index after the name
    // valid. For "USB(3)" and the name "USB" the argument is "3"; "USBROOT(0)" does not match
    // "USB", because an R stands where the parenthesis must be. The argument is left untouched on
    // false.
    if (element.size() < name.size() + 2 || !startsNoCase(element, name) || element[name.size()] != '(' ||
        element.back() != ')')
        return false;
    *argument = element.substr(name.size() + 1, element.size() - name.size() - 2);
    return true;
}

// The USB device's parts "USB", "VID_xxxx&PID_xxxx[&MI_xx]" and the last one, when the ID is of that form.
bool usbIdParts(std::string_view id, std::vector<std::string>* parts) {
    *parts = Split(id, "\\");
    // Exactly three parts are required, so callers may index parts 0 to 2 after a true result, but
    // not after a false one.
    if (parts->size() != 3 || !equalsNoCase((*parts)[0], "USB")) return false;
    const std::string& hardware = (*parts)[1];
    return startsNoCase(hardware, "VID_") && containsNoCase(hardware, "&PID_") && !(*parts)[2].empty();
}

}  // namespace

std::string SerialFromInstanceId(std::string_view instanceId) {
    std::vector<std::string> parts;
    if (!usbIdParts(instanceId, &parts) || containsNoCase(parts[1], "&MI_")) return std::string();
    const std::string& last = parts[2];
    // Windows joins the fields of an ID it makes up with "&"; a serial it takes from the device has none, and only
    // printable characters.
    for (char c : last) {
        // Bytes from 0x80 up fail here whether char is signed or not: they are either negative,
        // and so below the blank, or above the tilde.
        if (c == '&' || c <= ' ' || c > '~') return std::string();
    }
    return last;
}

bool IsCompositeInterfaceId(std::string_view instanceId) {
    std::vector<std::string> parts;
    return usbIdParts(instanceId, &parts) && containsNoCase(parts[1], "&MI_");
}

// Skips to the USBROOT element and then turns each USB(N) after it into one number.
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)" starts behind the third element and grows from
// "3" to "3.2".
std::string PortPathFromLocationPath(std::string_view locationPath) {
    const std::vector<std::string> elements = Split(locationPath, "#");
    std::size_t i = 0;
    std::string_view argument;
    while (i < elements.size() && !elementArgument(elements[i], "USBROOT", &argument)) ++i;
    if (i == elements.size()) return std::string();
    std::string path;
    for (++i; i < elements.size(); ++i) {
        // USBMI is accepted only as the last element; anywhere else it falls through to the port
        // check and fails there.
        if (elementArgument(elements[i], "USBMI", &argument) && i + 1 == elements.size()) break;
        const int port = elementArgument(elements[i], "USB", &argument) ? portNumber(argument) : 0;
        // One bad element discards the whole path, because the ports gathered so far would name a
        // hub further up instead of the device's own port.
        if (port == 0) return std::string();
        path += (path.empty() ? "" : ".") + std::to_string(port);
    }
    return path;
}

int PortFromLocationInfo(std::string_view locationInfo) {
    const std::vector<std::string> fields = Split(locationInfo, ".");
    if (fields.size() != 2 || !HasPrefix(fields[0], "Port_#") || !HasPrefix(fields[1], "Hub_#")) return 0;
    // The hub number is checked but not returned; a bad one makes the whole text invalid. The
    // offsets 5 and 6 are the lengths of "Hub_#" and "Port_#", which the prefix checks above have
    // already matched.
    if (portNumber(std::string_view(fields[1]).substr(5)) == 0) return 0;
    return portNumber(std::string_view(fields[0]).substr(6));
}

// Puts the record together from the parsers above. Values that cannot be parsed leave their
// derived field empty, and there is no error to report.
UsbLocation DescribeUsbNode(const std::string& instanceId, const std::vector<std::string>& locationPaths,
                            const std::string& locationInfo) {
    UsbLocation node;
    node.instanceId = instanceId;
    node.serial = SerialFromInstanceId(instanceId);
    node.locationInfo = locationInfo;
    for (const std::string& path : locationPaths) {
        if (!Contains(path, "USBROOT(")) continue;
        node.locationPath = path;
        break;
    }
    // With no USBROOT path the first entry is still kept, so that the record shows what Windows
    // gave.
    if (node.locationPath.empty() && !locationPaths.empty()) node.locationPath = locationPaths.front();
    node.portPath = PortPathFromLocationPath(node.locationPath);
    return node;
}

// Both lists are emptied first and filled line by line. An error stops at the first bad line and
// leaves the entries of earlier lines in the lists, so use them only when no error comes back.
Error ParseUsbLocationsFile(std::string_view text, std::vector<UsbLocation>* present,
                            std::vector<UsbLocation>* driverless) {
    present->clear();
    driverless->clear();
    const std::vector<std::string_view> lines = FileLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        // The blank test comes first so that front() is never called on an empty line. The "#"
        // must be the very first character; an indented one is read as data.
        if (TrimSpace(line).empty() || line.front() == '#') continue;
        const std::vector<std::string> fields = Split(line, "\t");
        // Counted over all lines, skipped ones included, so that the number matches what an editor
        // shows.
        const std::string where = "line " + std::to_string(n + 1);
        // Split keeps empty pieces, so a line with an ID, three TABs and "driver" still has four
        // fields.
        if (fields.size() != 4) return where + ": four fields separated by TAB are needed";
        if (fields[3] != "driver" && fields[3] != "no-driver") {
            return where + ": the last field is driver or no-driver, not '" + fields[3] + "'";
        }
        const std::vector<std::string> paths =
            fields[1].empty() ? std::vector<std::string>{} : std::vector<std::string>{fields[1]};
        (fields[3] == "driver" ? present : driverless)->push_back(DescribeUsbNode(fields[0], paths, fields[2]));
    }
    return std::nullopt;
}

}  // namespace platform
