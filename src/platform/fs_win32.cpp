// File system on the wide-character Win32 API.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "text.h"
#include "win32_util.h"
#include "winpath.h"

#include <sddl.h>

namespace platform {

using win32::ErrorMessage;
using win32::Narrow;
using win32::ScopedHandle;
using win32::Widen;

namespace {

// The codes that mean "nothing there". Stat, RemoveTree, removeEntry and CheckReadable share this
// list, so a code added here turns from a failure into an absence in all of them.
bool isNotExistCode(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
            return true;
        default:
            return false;
    }
}

// Reads the thread's last error code, so it must be called before a close or another system call
// can replace that code.
Error lastError(const std::string& op, const std::string& path) {
    return op + " " + path + ": " + ErrorMessage(GetLastError());
}

// Removes one entry by its own name: a file, an already emptied folder, or a link of either kind,
// whose target stays untouched.
Error removeEntry(const std::wstring& path, DWORD attributes) {
    bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows refuses to delete a read-only file. The result is not looked at, because the removal
    // below fails and reports if the attribute still stands in the way.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    BOOL ok = isDir ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    // An entry that something else removed in the meantime counts as removed.
    if (!ok && !isNotExistCode(GetLastError())) return lastError("remove", Narrow(path));
    return std::nullopt;
}

// Removes the contents of a real folder (not a link), then the folder. Links inside are removed as links.
Error removeTreeW(const std::wstring& dir, DWORD attributes) {
    // The walk goes on after a failure, so that as much as possible is removed. The first error is
    // kept because it names the cause; later ones, such as a parent that is not empty, merely
    // follow from it.
    Error first;
    WIN32_FIND_DATAW data;
    // A folder that cannot be listed is not reported here: removeEntry below still tries it and
    // gives the error if it cannot go.
    HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = dir + L"\\" + name;
            DWORD childAttributes = data.dwFileAttributes;
            Error err;
            // The reparse test is what keeps the recursion inside the tree: a junction also
            // carries the directory attribute, and entering it would delete the files it points
            // to.
            if ((childAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(childAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                err = removeTreeW(child, childAttributes);
            } else {
                err = removeEntry(child, childAttributes);
            }
            if (err && !first) first = err;
        } while (FindNextFileW(find, &data));
        // Closed before the folder itself is removed, since an open search handle can keep the
        // folder from going away.
        FindClose(find);
    }
    Error err = removeEntry(dir, attributes);
    if (err && !first) first = err;
    return first;
}

}  // namespace

FileStatus Stat(const std::string& path) {
    FileStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
        // An empty path never reaches the system call, so there is no last error to read and the
        // code is supplied here.
        DWORD code = path.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
        if (isNotExistCode(code)) {
            status.state = FileStatus::State::NotExist;
        } else {
            status.state = FileStatus::State::Failed;
            status.error = ErrorMessage(code);
        }
        return status;
    }
    status.state = FileStatus::State::Present;
    status.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isReparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A link to a file still counts as regular here, unlike in ListDir, which leaves links out.
    status.isRegular = !status.isDir && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The cast must
    // come before the shift, or the high half would be lost.
    status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.modified = win32::LocalDateTimeOf(data.ftLastWriteTime);
    return status;
}

// Stricter than removeEntry: a missing file is an error, and a read-only attribute is not cleared
// first.
Error RemoveFile(const std::string& path) {
    if (!DeleteFileW(Widen(path).c_str())) return lastError("remove", path);
    return std::nullopt;
}

Error RemoveIfExists(const std::string& path) {
    // exists() is also true when the query failed, so such a path goes on to the delete, which
    // then reports why it cannot be removed.
    if (!Stat(path).exists()) return std::nullopt;
    return RemoveFile(path);
}

Error RemoveTree(const std::string& path) {
    std::wstring wide = Widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // A tree that is already gone is a success, so the call can be repeated.
        if (isNotExistCode(GetLastError())) return std::nullopt;
        return lastError("remove", path);
    }
    // A link (to a folder or a file) is removed itself; only a real folder is walked.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return removeEntry(wide, attributes);
    }
    return removeTreeW(wide, attributes);
}

namespace {

// MakeDirs with the security attributes of each folder it creates (nullptr: the defaults, inherited from the parent).
Error makeDirs(const std::string& path, SECURITY_ATTRIBUTES* security) {
    // Climbs until it meets a folder that exists, then creates downwards as the calls return. With
    // C:\a present, C:\a\b\c climbs to C:\a and then makes b and c.
    FileStatus status = Stat(path);
    if (status.state == FileStatus::State::Present) {
        if (status.isDir) return std::nullopt;
        return "mkdir " + path + ": a file of that name exists";
    }
    std::string parent = PathDir(path);
    // Ends the climb where there is no further parent: an empty one, ".", or one equal to the path
    // as given or cleaned. Without these tests a root that cannot be found would recurse without
    // end.
    if (!parent.empty() && parent != path && parent != "." && PathClean(path) != parent) {
        if (Error err = makeDirs(parent, security)) return err;
    }
    // Another process may create the same folder between the Stat above and this call, so "already
    // exists" is no error. A path whose status query failed also comes here, and the create
    // decides.
    if (!CreateDirectoryW(Widen(path).c_str(), security) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastError("mkdir", path);
    }
    return std::nullopt;
}

}  // namespace

Error MakeDirs(const std::string& path) { return makeDirs(path, nullptr); }

Error MakeDirsForEveryUser(const std::string& path) {
    // Modify (read, write, execute, delete) for BUILTIN\Users, inherited by files and folders made inside. The ACEs
    // the parent passes on (SYSTEM, Administrators, the creator) are added by the system, since the DACL is not
    // protected.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;0x1301bf;;;BU)", SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return "mkdir " + path + ": " + ErrorMessage(GetLastError());
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // Folders that already exist keep their permissions, since makeDirs hands the attributes to
    // CreateDirectoryW alone.
    Error err = makeDirs(path, &security);
    // The conversion allocated the descriptor, and security points into it, so it is freed after
    // the last folder is made, whether or not that succeeded.
    LocalFree(descriptor);
    return err;
}

Error ListDir(const std::string& path, std::vector<DirEntry>* entries) {
    entries->clear();
    WIN32_FIND_DATAW data;
    HANDLE find =
        FindFirstFileExW((Widen(path) + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return lastError("list", path);
    do {
        std::wstring name = data.cFileName;
        // In a do-while loop continue jumps to the condition, so the search still advances to the
        // next entry.
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        entry.name = Narrow(name);
        entry.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.isReparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.isRegular = !entry.isDir && !entry.isReparse && !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        entries->push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    // Saved before FindClose can replace it. The loop ends the same way at the end of the list and
    // on a failure; only this code tells them apart. After a failure the entries read so far stay
    // in the vector.
    DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return "list " + path + ": " + ErrorMessage(code);
    return std::nullopt;
}

Error MakeNewDir(const std::string& path, bool* existed) {
    *existed = false;
    // The create itself is the test for a free name, so of two processes trying the same name just
    // one succeeds. A separate check beforehand would leave a gap between them.
    if (CreateDirectoryW(Widen(path).c_str(), nullptr)) return std::nullopt;
    DWORD code = GetLastError();
    *existed = code == ERROR_ALREADY_EXISTS;
    // A taken name is returned as an error too, so a caller that wants to try another name must
    // look at *existed.
    return "mkdir " + path + ": " + ErrorMessage(code);
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
    // With no flags the move fails when the target exists, and also when it would need a copy to
    // another volume.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0)) {
        return "rename " + from + " " + to + ": " + ErrorMessage(GetLastError());
    }
    return std::nullopt;
}

Error CopyNewFile(const std::string& from, const std::string& to) {
    std::wstring target = Widen(to);
    // TRUE makes the copy fail if the target exists.
    if (!CopyFileW(Widen(from).c_str(), target.c_str(), TRUE)) {
        return "copy " + from + " " + to + ": " + ErrorMessage(GetLastError());
    }
    // CopyFileW leaves no handle behind, and FlushFileBuffers needs one with write access, so the
    // finished copy is opened again. If this step fails an error is returned although the copy
    // already stands under its name.
    ScopedHandle h(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid() || !FlushFileBuffers(h.h)) return "copy " + from + " " + to + ": " + ErrorMessage(GetLastError());
    return std::nullopt;
}

Error WriteWholeFileDurable(const std::string& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file at the open, before the first new byte is written.
    ScopedHandle h(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    if (!h.valid()) return lastError("open", path);
    // Borrows the handle so that WriteAll can do the writing. The ScopedHandle still owns it, so
    // CloseFile must not be called on this value.
    AppendFile file{h.h};
    std::size_t written = 0;
    if (Error err = WriteAll(file, bytes.data(), bytes.size(), &written)) return "write " + path + ": " + *err;
    if (!FlushFileBuffers(h.h)) return lastError("flush", path);
    return std::nullopt;
}

Readability CheckReadable(const std::string& path) {
    // Backup semantics let a folder be opened too, so that it is told apart from a file that cannot be read.
    ScopedHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return isNotExistCode(GetLastError()) ? Readability::Missing : Readability::Unreadable;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.h, &info)) return Readability::Unreadable;
    // Decided before the size is looked at, so that a folder is not taken for an empty file.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h.h) != FILE_TYPE_DISK) {
        return Readability::NotAFile;
    }
    if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) return Readability::Empty;
    char byte = 0;
    DWORD got = 0;
    // One byte is really read, because an open can succeed where reading fails, for example when
    // another process has locked that range. Zero bytes means the file was emptied after its size
    // was taken.
    if (!ReadFile(h.h, &byte, 1, &got, nullptr) || got != 1) return Readability::Unreadable;
    return Readability::Readable;
}

Error HoldExclusiveLock(const std::string& path, bool* busy) {
    *busy = false;
    // No sharing: a second open of the file fails for as long as this handle exists. The handle is kept on purpose
    // and never closed; the system closes it when the process ends (also on a crash or Ctrl+C), which frees the lock
    // and, by the delete-on-close flag, removes the file.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // A second call within the same process ends here as busy too, since the refusal to share
    // applies to handles, not to processes.
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        *busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        // A busy lock comes back as an error with *busy set, whereas LockHeldElsewhere reports a
        // held one without an error.
        return "lock " + path + ": " + ErrorMessage(code);
    }
    return std::nullopt;
}

Error LockHeldElsewhere(const std::string& path, bool* held) {
    *held = false;
    const std::wstring wide = Widen(path);
    // Attributes can be read even while the lock's handle shares nothing, so a held lock gets past
    // this test and is found by the open below.
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        // Narrower than isNotExistCode on purpose of the answer: an unreachable drive or network
        // path is an error here, not a free lock.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return "look at " + path + ": " + ErrorMessage(code);
    }
    // Every kind of sharing is offered, so this open fails only against a handle that shares nothing: the lock.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;  // its holder ended in between
        *held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (*held) return std::nullopt;
        return "open " + path + ": " + ErrorMessage(code);
    }
    // Closed at once, because HoldExclusiveLock in another process would fail as busy while this
    // handle is open.
    CloseHandle(h);
    return std::nullopt;
}

Error Rename(const std::string& from, const std::string& to) {
    // Copying is not allowed by the flags, so a rename to another volume fails instead of turning
    // into a copy.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return "rename " + from + " " + to + ": " + ErrorMessage(GetLastError());
    }
    return std::nullopt;
}

Error ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::string* out) {
    out->clear();
    ReadHandle file;
    if (Error err = OpenForReading(path, &file)) return err;
    Error err;
    // Checked before the buffer is sized, so maxBytes also bounds the memory used. A file of
    // exactly maxBytes is accepted.
    if (file.size > maxBytes) {
        err = Format("read %s: the file holds %llu bytes, more than the %llu expected", path.c_str(),
                     static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(maxBytes));
    } else {
        // A file that grows while being read is read only to the size it had when opened.
        out->resize(static_cast<std::size_t>(file.size));
        std::size_t done = 0, got = 0;
        // Ends when the buffer is full, on an error, or on a read of 0 bytes, which means the file
        // shrank. If 10 bytes became 6, done stops at 6 and the text is cut to that without an
        // error.
        while (done < out->size() && !(err = ReadSome(file, &(*out)[done], out->size() - done, &got)) && got > 0) {
            done += got;
        }
        out->resize(err ? 0 : done);
    }
    IgnoreResult(CloseReading(file), "a handle opened for reading only: its content is already read");
    return err;
}

Error ReadFileIfPresent(const std::string& path, std::uint64_t maxBytes, std::string* out, bool* present) {
    out->clear();
    *present = false;
    const FileStatus status = Stat(path);
    if (status.state == FileStatus::State::NotExist) return std::nullopt;
    *present = true;
    // *present is already true here: a failed query does not show that the file is absent, so
    // callers must not treat it as missing.
    if (status.state == FileStatus::State::Failed) return path + ": " + status.error;
    if (status.isDir) return path + ": not a file";
    return ReadWholeFile(path, maxBytes, out);
}

Error OpenForReading(const std::string& path, ReadHandle* file) {
    // Offering every kind of sharing lets a file be read while another handle still writes to it,
    // such as one from OpenAppendWriteThrough.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) {
        // The message is built before CloseHandle, which could replace the error code. The
        // caller's ReadHandle is filled only on success, so a failed open leaves nothing to close.
        Error err = lastError("read", path);
        CloseHandle(h);
        return err;
    }
    file->handle = h;
    file->size = static_cast<std::uint64_t>(size.QuadPart);
    return std::nullopt;
}

Error ReadSome(ReadHandle& file, char* buffer, std::size_t capacity, std::size_t* got) {
    DWORD n = 0;
    // ReadFile takes a 32-bit count. Without the cap a capacity of 4 GiB would be cast to 0 and
    // look like the end of the file. Callers therefore have to expect fewer bytes than they asked
    // for.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(static_cast<HANDLE>(file.handle), buffer, want, &n, nullptr)) {
        *got = 0;
        return "read: " + ErrorMessage(GetLastError());
    }
    *got = n;
    return std::nullopt;
}

Error CloseReading(ReadHandle& file) {
    if (file.handle == nullptr) return std::nullopt;
    BOOL ok = CloseHandle(static_cast<HANDLE>(file.handle));
    // Cleared even when the close failed, so a second call does nothing instead of closing a
    // handle value the system may have reused.
    file.handle = nullptr;
    if (!ok) return "close: " + ErrorMessage(GetLastError());
    return std::nullopt;
}

namespace {

// Reads until want bytes are in or the file ends.
Error readFull(ReadHandle& file, char* buffer, std::size_t want, std::size_t* got) {
    *got = 0;
    while (*got < want) {
        std::size_t n = 0;
        if (Error err = ReadSome(file, buffer + *got, want - *got, &n)) return err;
        // The end of the file is not an error here; the caller sees it as *got being less than
        // want.
        if (n == 0) break;
        *got += n;
    }
    return std::nullopt;
}

}  // namespace

Error CompareFiles(const std::string& a, const std::string& b, bool* equal) {
    *equal = false;
    ReadHandle fa, fb;
    if (Error err = OpenForReading(a, &fa)) return err;
    if (Error err = OpenForReading(b, &fb)) {
        IgnoreResult(CloseReading(fa), "only read");
        return err;
    }
    Error result;
    // Files of different sizes are settled without reading: the loop starts with left at 0.
    bool same = fa.size == fb.size;
    // Two pieces of one buffer, so that a comparison of partitions never holds more than it in memory.
    constexpr std::size_t piece = 1u << 20;
    // The first half holds the piece from a, the second the piece from b.
    std::vector<char> buffer(2 * piece);
    // Stops at the first differing piece or error. Two files of 2.5 MiB are compared in pieces of
    // 1, 1 and 0.5 MiB.
    for (std::uint64_t left = same ? fa.size : 0; left > 0 && same && !result;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, left));
        std::size_t gotA = 0, gotB = 0;
        if ((result = readFull(fa, buffer.data(), want, &gotA))) break;
        if ((result = readFull(fb, buffer.data() + piece, want, &gotB))) break;
        // A file that shrank during the comparison gives an error rather than "different", since
        // its recorded size no longer holds.
        if (gotA != want || gotB != want) {
            result = "a file ended before its size: " + (gotA != want ? a : b);
            break;
        }
        same = std::memcmp(buffer.data(), buffer.data() + piece, want) == 0;
        left -= want;
    }
    IgnoreResult(CloseReading(fa), "only read");
    IgnoreResult(CloseReading(fb), "only read");
    if (!result) *equal = same;
    return result;
}

Error ReadFileLines(const std::string& path, std::size_t maxLineBytes,
                    const std::function<void(std::string_view line)>& onLine) {
    ReadHandle file;
    if (Error err = OpenForReading(path, &file)) return err;
    constexpr std::size_t piece = 64u << 10;
    std::vector<char> buffer(piece);
    std::string line;
    bool tooLong = false;  // the line so far is longer than maxLineBytes: its rest is passed over too
    bool atStart = true;
    // Ends a line for both the LF case and the last line of the file. A line that was too long is
    // not handed on, but the state is reset so that the next one starts afresh. The view given to
    // onLine points into line and is valid only during the call.
    auto endLine = [&]() {
        if (!tooLong) {
            std::string_view text(line);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            onLine(text);
        }
        line.clear();
        tooLong = false;
    };
    Error result;
    for (;;) {
        std::size_t got = 0;
        if ((result = ReadSome(file, buffer.data(), piece, &got)) || got == 0) break;
        std::string_view rest(buffer.data(), got);
        if (atStart) {
            // A byte order mark split over two reads is not looked for: a file starts with a full read.
            if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
            atStart = false;
        }
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            // Without an LF, end is npos and part is all that remains of this read; it waits in
            // line for the next read to complete it.
            const std::string_view part = rest.substr(0, end);
            // Tested before appending, so an endless line cannot fill the memory. With
            // maxLineBytes 4, "abcd" and its CR make 5 bytes and pass; 6 bytes are dropped.
            if (!tooLong && line.size() + part.size() > maxLineBytes + 1) {  // + 1: the CR before the LF
                tooLong = true;
                line.clear();
            }
            if (!tooLong) line.append(part);
            if (end == std::string_view::npos) break;
            endLine();
            rest.remove_prefix(end + 1);
        }
    }
    // Gives the last line when no LF follows it; a file that ends in LF has nothing left here.
    // After a read error the unfinished line is withheld, though earlier lines have already gone
    // to onLine.
    if (!result && (!line.empty() || tooLong)) endLine();
    IgnoreResult(CloseReading(file), "only read");
    return result;
}

Error OpenAppendWriteThrough(const std::string& path, AppendFile* file) {
    // Append access without general write access makes the system put each write at the current
    // end of the file. Sharing for reading alone keeps a second writer from opening it.
    HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
    file->handle = h;
    return std::nullopt;
}

Error WriteAll(AppendFile& file, const char* data, std::size_t size, std::size_t* written) {
    *written = 0;
    while (*written < size) {
        // The count is 32-bit, so larger data goes out in pieces of at most 1 GiB.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - *written, 1u << 30));
        DWORD got = 0;
        if (!WriteFile(static_cast<HANDLE>(file.handle), data + *written, want, &got, nullptr)) {
            // *written keeps the bytes accepted before the failure, so a caller can tell a partial
            // write from none.
            return "write: " + ErrorMessage(GetLastError());
        }
        // Without this a write that succeeds but takes nothing would loop forever.
        if (got == 0) return std::string("write: no bytes accepted");
        *written += got;
    }
    return std::nullopt;
}

Error FlushFile(AppendFile& file) {
    if (!FlushFileBuffers(static_cast<HANDLE>(file.handle))) return "flush: " + ErrorMessage(GetLastError());
    return std::nullopt;
}

Error CloseFile(AppendFile& file) {
    if (file.handle == nullptr) return std::nullopt;
    BOOL ok = CloseHandle(static_cast<HANDLE>(file.handle));
    // Cleared on failure as well, as in CloseReading, so closing twice is harmless.
    file.handle = nullptr;
    if (!ok) return "close: " + ErrorMessage(GetLastError());
    return std::nullopt;
}

Error FreeDiskSpace(const std::string& folder, std::uint64_t* freeBytes) {
    ULARGE_INTEGER available;
    // The first output is the figure that honours the quota; the totals for the whole disk are not
    // asked for. On failure *freeBytes is left as it was.
    if (!GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, nullptr, nullptr)) {
        return lastError("free space of", folder);
    }
    *freeBytes = available.QuadPart;
    return std::nullopt;
}

Error CurrentDir(std::string* out) {
    // Asked with no buffer, the call returns the size including the terminating null; the second
    // call returns the length without it. For C:\a that is 5, then 4.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return "getwd: " + ErrorMessage(GetLastError());
    std::wstring buffer(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, &buffer[0]);
    // A result of n or more means the current folder changed to a longer one between the two
    // calls, so the buffer was not filled.
    if (got == 0 || got >= n) return "getwd: " + ErrorMessage(GetLastError());
    buffer.resize(got);
    *out = Narrow(buffer);
    return std::nullopt;
}

Error AbsPath(const std::string& path, std::string* out) {
    std::wstring wide = Widen(path);
    // Works on the text of the path and the current folder, so the path need not exist. The size
    // is asked first and the result checked as in CurrentDir.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return "abs " + path + ": " + ErrorMessage(GetLastError());
    std::wstring buffer(n, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), n, &buffer[0], nullptr);
    if (got == 0 || got >= n) return "abs " + path + ": " + ErrorMessage(GetLastError());
    buffer.resize(got);
    *out = PathClean(Narrow(buffer));
    return std::nullopt;
}

}  // namespace platform
