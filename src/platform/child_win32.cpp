// Detached programs on Win32: own console without a window, own process group, output to a file.
#include <algorithm>
#include <string>
#include <vector>

#include "child.h"
#include "cmdline.h"
#include "win32_util.h"

namespace platform {

using win32::ErrorMessage;
using win32::Narrow;
using win32::ScopedHandle;
using win32::Widen;

namespace {

// The standard handles of the child, and only they, are inherited where the system honours a handle list.
struct InheritList {
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    // The attribute list keeps a pointer to this array rather than a copy, so the object must stay
    // in place and alive until CreateProcessW has returned.
    HANDLE handles[2] = {};

    bool init(HANDLE in, HANDLE out) {
        handles[0] = in;
        handles[1] = out;
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes a list with one
        // attribute needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        storage.resize(size);
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return false;
        if (!UpdateProcThreadAttribute(candidate, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(candidate);
            return false;
        }
        // Set only once both steps have succeeded, so the destructor never deletes a list that was
        // not initialised or was already deleted above.
        list = candidate;
        return true;
    }
    ~InheritList() {
        if (list != nullptr) DeleteProcThreadAttributeList(list);
    }
};

}  // namespace

Error OwnProgramPath(std::string* path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return "the program's own path: " + ErrorMessage(GetLastError());
        // A result equal to the buffer size means the path was cut off, so only a smaller one is
        // accepted. The buffer doubles from 260 characters (520, 1040 and so on); the last try is
        // at 33280, the first size past the 32768 limit.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() >= 32768) return std::string("the program's own path is too long");
        buffer.resize(buffer.size() * 2);
    }
    *path = Narrow(buffer);
    return std::nullopt;
}

Error StartDetached(const std::string& programPath, const std::vector<std::string>& argv, const std::string& folder,
                    const std::string& logFile, const std::string& logHeader, Child* child) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    // With append access and no general write access, each write lands at the end of the file, so
    // standard output and standard error can share this one handle without overwriting each other
    // or the header. CREATE_NEW makes an existing file an error.
    ScopedHandle log(CreateFileW(Widen(logFile).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log.valid()) return "create " + logFile + ": " + ErrorMessage(GetLastError());
    if (!logHeader.empty()) {
        DWORD written = 0;
        if (!WriteFile(log.h, logHeader.data(), static_cast<DWORD>(logHeader.size()), &written, nullptr) ||
            written != logHeader.size()) {
            return "write " + logFile + ": " + ErrorMessage(GetLastError());
        }
    }
    ScopedHandle nullIn(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nullIn.valid()) return "open the null device: " + ErrorMessage(GetLastError());

    InheritList inherit;
    STARTUPINFOEXW si;
    ZeroMemory(&si, sizeof(si));
    // The plain size holds for a start without a handle list; if init fails, the child still
    // starts but inherits every inheritable handle of this program.
    si.StartupInfo.cb = sizeof(si.StartupInfo);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullIn.h;
    si.StartupInfo.hStdOutput = log.h;
    si.StartupInfo.hStdError = log.h;
    // CREATE_NO_WINDOW gives the child a console of its own that shows no window; the tools it starts share that
    // console, so none of them opens a window either, and the console is not this program's, so neither Ctrl+C nor
    // closing this window reaches them. The new process group keeps the child out of Ctrl+Break as well.
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
    // The larger size, the list pointer and the flag belong together: the system reads the list
    // only when the flag is set.
    if (inherit.init(nullIn.h, log.h)) {
        si.StartupInfo.cb = sizeof(si);
        si.lpAttributeList = inherit.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    std::wstring app = Widen(programPath);
    // CreateProcessW may change the command line while it runs, so it gets a writable buffer of
    // its own.
    std::wstring cmd = Widen(BuildCommandLine(argv));
    cmd.push_back(L'\0');
    std::wstring dir = Widen(folder);
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    for (;;) {
        const DWORD code = win32::StartProcessRetrying(programPath, [&] {
            return CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, TRUE, flags, nullptr, dir.c_str(),
                                  reinterpret_cast<STARTUPINFOW*>(&si), &pi);
        });
        if (code == 0) break;
        // Runs at most once: with the flag cleared, a second access denied falls through to the
        // error return.
        if (code == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB)) {
            flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);  // a job that allows no breakaway
            continue;
        }
        return "start " + programPath + ": " + ErrorMessage(code);
    }
    CloseHandle(pi.hThread);
    // The process handle now belongs to the caller, who releases it with CloseChild; on every
    // error return *child is left as it was.
    child->process = pi.hProcess;
    child->id = pi.dwProcessId;
    return std::nullopt;
}

bool ChildEnded(const Child& child, unsigned long* exitCode) {
    // A wait of zero only polls. The wait decides, not the exit code, because a running process
    // reports 259, which a finished one could also return.
    if (child.process == nullptr || WaitForSingleObject(child.process, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process, &code)) return false;
    *exitCode = code;
    return true;
}

void WaitForChildrenOrInput(const std::vector<const Child*>& children, const BackgroundRun& background,
                            std::chrono::milliseconds timeout) {
    std::vector<HANDLE> handles;
    // These two go first so that many children cannot crowd them out: with both present, 62 of the
    // 64 places are left. InputEvent is null until WatchForStop has created it.
    for (HANDLE h : {win32::InputEvent(), win32::BackgroundRunHandle(background)}) {
        if (h != nullptr) handles.push_back(h);
    }
    for (const Child* c : children) {
        if (c->process != nullptr && handles.size() < MAXIMUM_WAIT_OBJECTS) handles.push_back(c->process);
    }
    DWORD ms = static_cast<DWORD>(std::max<long long>(0, timeout.count()));
    // WaitForMultipleObjects fails at once on an empty list, which would turn a caller's loop into
    // a busy one.
    if (handles.empty()) {
        Sleep(ms);
        return;
    }
    // Which object ended the wait is not reported, so the caller checks the children and the input
    // itself. An ended child stays signalled: passing it again makes the next wait return at once.
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
}

Error EndChild(const Child& child, unsigned long exitCode) {
    if (!TerminateProcess(child.process, exitCode)) return "end the run: " + ErrorMessage(GetLastError());
    // TerminateProcess only starts the ending, so up to five seconds are given for the process to
    // be gone.
    WaitForSingleObject(child.process, 5000);
    return std::nullopt;
}

void CloseChild(Child& child) {
    if (child.process != nullptr) CloseHandle(child.process);
    // Cleared so that a second CloseChild does nothing and ChildEnded returns false instead of
    // using a closed handle.
    child.process = nullptr;
}

}  // namespace platform
