// Temporary directories, whole-file I/O and directory listings for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory, removed with its contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &bytes);
void WriteText(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);

// Entries of a directory, for tests that check nothing else was written.
size_t EntryCount(const std::string &dir);

// The name of slice k of count that the volume programs write: k padded
// with zeros to the digits of count - 1, then ".tif".
std::string SliceName(int64_t k, int64_t count);
