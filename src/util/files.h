// File utilities. Every file is opened, used and closed within one call;
// nothing is held open between calls, because the door and the BBS share
// these files. Paths use '/'. A symbolic link as the last component of a
// path is never followed when a file is opened (O_NOFOLLOW): opening it
// fails.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Trimmed path; empty gives false. With '?' or '*' in the last component:
// FileExists is true when a plain (non-hidden) file matches, DirExists when a
// directory or plain file matches. In the folders before it, '?' and '*' are
// ordinary characters of the names. Failures give false.
bool FileExists(std::string_view path);

// The account that owns the files this process creates: its file-system
// user (asked of the system once: it is wanted at every look at a file of
// the gateway's own). ChangeFileUser is the one way it changes: the
// programs never do; the tests act as another account with it.
uid_t OwnFileUser();
void ChangeFileUser(uid_t uid, gid_t gid);
// Why the file `st` describes (as lstat or fstatat without following links
// gives it) must not be used as one of the gateway's files: a link, a folder,
// a FIFO, a device or anything else but a regular file, one with more than
// one link, or, with `ownOnly`, one of another account. nullptr when it may.
const char* WhyNotUsable(const struct stat& st, bool ownOnly);
bool DirExists(std::string_view path);
// Whole file, read under an exclusive advisory lock (flock LOCK_EX|LOCK_NB),
// cut before the first NUL. A file another process holds locked, or any
// failure, gives "".
std::string ReadWholeFile(std::string_view path);
// Cuts before the first NUL byte.
std::string BytesToText(std::string_view bytes);
// Trims path and content; truncates the file, or creates it (shared with the
// folder's group, see ShareWithFolderGroup); writes the content followed by
// CR LF unless the trimmed content is empty. Throws std::runtime_error on
// failure.
void WriteTextFile(std::string_view path, std::string_view content);
// The file behind fd (at path) gets the group of its folder and read/write
// for that group: 0660 plus whatever the umask left for others. This is how
// the exchange files reach a door that runs under another account of the
// folder's group. Steps the process may not take (a file of another owner, a
// group it is not a member of) are left out; nothing is reported.
void ShareWithFolderGroup(int fd, std::string_view path);
// The same with the folder given by an open descriptor of it.
void ShareWithFolderGroup(int fd, int folderFd);
// Whether members of the file's folder's group can write the file: it is
// writable for others, or its group is the folder's and writable for the
// group. false when either cannot be examined.
bool WritableForFolderGroup(std::string_view path);
// Who besides the process's own account can create, delete or replace
// files in the folder: "group", "others", "its owner" (another account), in
// that order joined by ", "; "" when nobody (or the folder cannot be
// examined).
std::string FolderWritableByOthers(std::string_view dir);
// Creates (with `mode`, less the umask; or with overwrite truncates) the
// file. false on failure.
bool CreateEmptyFile(std::string_view path, bool overwrite, unsigned mode = 0666);
// Deletes the file when it exists; true when it is gone afterwards.
bool DeleteFileIfExists(std::string_view path);
// The trimmed directory, "/" and the file name: PathIn(" /bbs ", "MAIN.CFG")
// == "/bbs/MAIN.CFG". The directory is used as stored otherwise; an empty
// one is the current folder (".").
std::string PathIn(std::string_view dir, std::string_view name);
// Size in bytes, -1 when missing, a symbolic link or not a plain file.
int64_t FileSize(std::string_view path);

// Reads up to `length` bytes at `offset` (fewer at the end of the file).
// Throws std::runtime_error when the file cannot be opened.
std::string ReadBytesAt(std::string_view path, int64_t offset, int64_t length);
// Writes bytes at offset without truncating, creating the file if missing.
// Throws std::runtime_error on failure.
void WriteBytesAt(std::string_view path, int64_t offset, std::string_view bytes);

// Little-endian field access for fixed-length records; bytes past the end of
// the record read as zero.
int16_t GetInt16(std::string_view rec, size_t offset);
int32_t GetInt32(std::string_view rec, size_t offset);
// A fixed-width text field, not trimmed (bytes past the end read as zero).
std::string GetText(std::string_view rec, size_t offset, size_t width);
void PutInt16(std::string& rec, size_t offset, int16_t v);
void PutInt32(std::string& rec, size_t offset, int32_t v);
// Left-aligned, space-padded, cut to width.
void PutText(std::string& rec, size_t offset, size_t width, std::string_view text);

}  // namespace kx
