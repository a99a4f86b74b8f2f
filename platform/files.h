// Files the programs keep beside the disks: the log, the error-code file and
// the preference record. None is ever reached through a symbolic link.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace plat {

// The name exists, whatever it is; nothing is opened.
bool NameExists(const std::string& name);
// Removes the name when it is a regular file; false when something else of
// that name stays in the way.
bool RemoveRegularFile(const std::string& name);
// A new regular file of that name, open for writing; null when it cannot be
// made.
FILE* CreateFreshFile(const std::string& name);
// The log, opened for appending: created private, and only when it is a
// regular file that takes a write and no file of the kernel's.
FILE* OpenLogFile(const std::string& name);
// The first `size` bytes of a regular file; false when it is none or shorter.
bool ReadRecordFile(const std::string& name, void* data, size_t size);
// The directory and those above it, made private where missing; false
// when it is not there afterwards.
bool MakePrivateDirectories(const std::string& dir);
// A regular file (made private when new) that holds exactly `size` bytes.
bool WriteRecordFile(const std::string& name, const void* data, size_t size);

}  // namespace plat
